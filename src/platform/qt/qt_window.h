#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/window.h"

class QEventLoop;
class QMessageBox;
class QSocketNotifier;
class QWidget;

namespace platform {

class QtDialogWidget;
class QtRadioButton;

// A Window on Qt 6 Widgets. Other threads reach the window thread through a
// CallQueue whose wake-up is an eventfd watched by a QSocketNotifier.
class QtWindow final : public Window, private QueueWaker {
public:
    QtWindow(const DialogTemplate& dialog, WindowEvents& events);
    ~QtWindow() override;
    QtWindow(const QtWindow&) = delete;
    QtWindow& operator=(const QtWindow&) = delete;

    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    int RunModal() override;
    void EndModal(int result) override;
    bool ModalEnded() const override { return endRequested_.load(); }
    bool IsWindowThread() const override { return std::this_thread::get_id() == windowThread_; }
    bool CallSync(void (*fn)(void*), void* context) override;

    bool HasItem(int id) const override;
    void SetItemText(int id, const char* text) override;
    int GetItemText(int id, char* buffer, int size) const override;
    void EnableItem(int id, bool enable) override;
    bool IsItemEnabled(int id) const override;
    void ShowItem(int id, bool show) override;
    bool IsItemVisible(int id) const override;
    void CheckRadioButton(int firstId, int lastId, int checkId) override;
    bool IsChecked(int id) const override;
    void SetProgressPos(int id, int position) override;
    int GetProgressPos(int id) const override;
    void SetTitle(const char* title) override;
    int GetTitle(char* buffer, int size) const override;
    bool IsMinimised() const override { return minimised_.load(); }
    int AskYesNo(const char* text, const char* caption) override;
    void SetIcon(int iconResource) override;
    void SetItemToolTip(int id, const char* text) override;

    QWidget* Widget() const;

    // From the widgets (window thread).
    void ButtonClicked(int id);
    void KeyEscape();
    void KeyEnter();
    void CloseBox();
    void StateChanged(bool active, bool minimised);

private:
    struct Control {
        int id;
        int kind;
        QWidget* widget;
    };
    static constexpr int ServeBatch = 64;

    void BuildControls(const DialogTemplate& dialog);
    const Control* Find(int id) const;
    void Wake() override;  // QueueWaker
    void Serve();
    bool Drain();  // serves up to ServeBatch items; true when nothing is left
    void CarryOutEnd();
    void Close();
    void MaybeTakeScreenshot();

    WindowEvents& events_;
    const std::thread::id windowThread_;
    std::unique_ptr<QtDialogWidget> dialog_;
    std::vector<Control> controls_;
    // The control that lost the focus by being disabled, and where it went (window thread).
    QWidget* parkedFocus_ = nullptr;
    QWidget* focusMovedTo_ = nullptr;
    std::vector<std::vector<QtRadioButton*>> radioGroups_;
    int wakeFd_ = -1;
    std::unique_ptr<QSocketNotifier> notifier_;
    QEventLoop* loop_ = nullptr;         // window thread only
    QMessageBox* question_ = nullptr;    // window thread only
    bool running_ = false;               // window thread only: between OnInitDialog and the end
    bool endCarriedOut_ = false;         // window thread only
    bool screenshotDone_ = false;        // window thread only

    std::atomic<bool> endRequested_{false};
    std::atomic<int> result_{0};
    std::atomic<bool> wakePending_{false};
    std::atomic<bool> minimised_{false};
    CallQueue queue_{*this};  // last: shut down before the wake-up channel goes
};

}  // namespace platform
