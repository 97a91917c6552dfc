#pragma once
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/window.h"

class QEventLoop;
class QMessageBox;
class QSocketNotifier;
class QWidget;

namespace platform {

class QtDialogWidget;
class QtRadioButton;

// A Window on Qt 6 Widgets. Other threads reach the window thread through an
// eventfd watched by a QSocketNotifier: calls wait in a record on the caller's
// stack and posted messages sit in a fixed ring, so neither allocates.
class QtWindow final : public Window {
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
    struct PendingCall {
        void (*fn)(void*);
        void* context;
        PendingCall* next = nullptr;
        bool done = false;
        bool ran = false;
    };
    struct PostedMessage {
        unsigned message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    struct Control {
        int id;
        int kind;
        QWidget* widget;
    };
    // Counts a thread that is inside Post/CallSync/EndModal, so the
    // destructor can wait until none touches this object any more.
    class Visit {
    public:
        explicit Visit(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
        ~Visit() { count_.fetch_sub(1); }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

    private:
        std::atomic<int>& count_;
    };

    static constexpr int PostRingSize = 64;
    static constexpr int ServeBatch = 64;

    void BuildControls(const DialogTemplate& dialog);
    const Control* Find(int id) const;
    void Wake();
    void Serve();
    bool Drain();  // serves up to ServeBatch items; true when nothing is left
    bool ServeOneCall();
    bool ServeOnePost();
    void CarryOutEnd();
    void Close();
    void CancelCallsLocked();
    bool TakePostLocked(PostedMessage& message);
    void MaybeTakeScreenshot();

    WindowEvents& events_;
    const std::thread::id windowThread_;
    std::unique_ptr<QtDialogWidget> dialog_;
    std::vector<Control> controls_;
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
    std::atomic<int> visitors_{0};

    std::mutex mutex_;
    std::condition_variable callDone_;
    bool closed_ = false;                                // under mutex_
    PendingCall* firstCall_ = nullptr;                   // under mutex_
    PendingCall* lastCall_ = nullptr;                    // under mutex_
    std::array<PostedMessage, PostRingSize> posts_{};    // under mutex_
    int firstPost_ = 0;                                  // under mutex_
    int postCount_ = 0;                                  // under mutex_
    std::deque<PostedMessage> overflow_;                 // under mutex_; only past PostRingSize distinct messages
};

}  // namespace platform
