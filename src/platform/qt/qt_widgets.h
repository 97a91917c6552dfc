#pragma once
#include <vector>

#include <QDialog>
#include <QRadioButton>

namespace platform {

class QtWindow;

// The dialog's top-level widget: hands keys, the close box and activation
// changes to its QtWindow instead of acting on them itself.
class QtDialogWidget final : public QDialog {
public:
    explicit QtDialogWidget(QtWindow& owner);

    void accept() override;
    void reject() override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QtWindow& owner_;
};

// A radio button of a group. An automatic one checks itself and unchecks the
// rest of its group when clicked; the arrow keys move through the group.
class QtRadioButton final : public QRadioButton {
public:
    QtRadioButton(const QString& text, QWidget* parent, bool automatic);

    void SetGroup(const std::vector<QtRadioButton*>* group) { group_ = group; }

protected:
    void nextCheckState() override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    const std::vector<QtRadioButton*>* group_ = nullptr;
    bool automatic_;
};

}  // namespace platform
