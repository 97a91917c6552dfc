// The main window on Qt in-process: an UpdateDialog whose displays are watched.
#pragma once
#include <functional>
#include <string>
#include <vector>

#include <QLineEdit>
#include <QObject>
#include <QProgressBar>

#include "ui/update_dialog.h"
#include "qt/qt_test_support.h"
#include "qt/sim_appliance.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace qttest {

// UpdateDialog with its displays watched: every change of the status line,
// the percentage field and the progress bar is recorded in order.
class WatchedDialog : public UpdateDialog {
public:
    using UpdateDialog::UpdateDialog;

    int OnInitDialog() override {
        // Each simulator's pty goes at its end: only the tests of the port
        // buttons' following watch the devices.
        WatchPorts = watchPorts;
        platform::Window* w = GetWindow();
        QObject::connect(Control<QLineEdit>(w, IdcStatusField), &QLineEdit::textChanged,
                         [this](const QString& text) { statuses.push_back(text.toStdString()); });
        QObject::connect(Control<QLineEdit>(w, IdcPercentField), &QLineEdit::textChanged,
                         [this](const QString& text) { percents.push_back(text.toStdString()); });
        QObject::connect(Control<QProgressBar>(w, IdcProgressBar), &QProgressBar::valueChanged,
                         [this](int value) { positions.push_back(value); });
        const int result = UpdateDialog::OnInitDialog();
        if (script) Soon(Top(), script);
        return result;
    }

    platform::Window* W() const { return GetWindow(); }
    QWidget* Top() const { return platform::QtWidgetOf(GetWindow()); }
    template <typename T = QWidget>
    T* Item(int id) const {
        return Control<T>(GetWindow(), id);
    }
    std::string Text(int id) const {
        char text[256];
        GetWindow()->GetItemText(id, text, sizeof text);
        return text;
    }
    std::string Title() const {
        char text[256];
        GetWindow()->GetTitle(text, sizeof text);
        return text;
    }
    int Progress() const { return GetWindow()->GetProgressPos(IdcProgressBar); }
    bool RunOver() const { return DownloadInProgress.load() == 0 && GetWindow()->IsItemEnabled(IdcLoad); }

    std::function<void()> script;
    bool watchPorts = false;
    std::vector<std::string> statuses, percents;
    std::vector<int> positions;
};

// True when `wanted` appears in `seen` in this order (other entries between).
inline bool InOrder(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const std::string& s : seen) {
        if (next < wanted.size() && s == wanted[next]) ++next;
    }
    return next == wanted.size();
}

}  // namespace qttest
