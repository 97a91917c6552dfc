#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/window.h"

namespace platform::headless {

// An in-memory window with its own message loop: the controls of a
// DialogTemplate as plain records, and the posted messages and synchronous
// calls of other threads in a CallQueue. Tests drive it like an operator through
// the accessors below, which may be called from any thread.
class HeadlessWindow final : public Window, private QueueWaker {
public:
    // Answers the Yes/No question on the window thread; it may call ServeUntil
    // to keep messages flowing while "the box is shown".
    using YesNoHook = std::function<int(HeadlessWindow& window, const char* text, const char* caption)>;

    HeadlessWindow(const DialogTemplate& dialog, WindowEvents& events, YesNoHook hook);
    ~HeadlessWindow() override;

    // --- Window ---
    int RunModal() override;
    void EndModal(int result) override;
    bool ModalEnded() const override;
    bool IsWindowThread() const override;
    bool CallSync(void (*fn)(void*), void* context) override;
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;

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
    bool IsMinimised() const override;
    int AskYesNo(const char* text, const char* caption) override;
    void SetIcon(int iconResource) override;
    void SetItemToolTip(int id, const char* text) override;

    // --- Test accessors, any thread ---
    std::string Text(int id) const;
    std::string Title() const;
    std::string ToolTip(int id) const;
    int IconResource() const;
    // Every text a control was given, in order (only for ids passed to RecordHistory).
    void RecordHistory(int id);
    std::vector<std::string> TextHistory(int id) const;
    std::vector<int> ProgressHistory(int id) const;

    // The operator's actions, carried out on the window thread; false when the
    // modal run has already ended.
    bool Click(int id);          // auto radio buttons check themselves, then OnCommand(id)
    bool PressEscape();          // OnCancel
    bool PressCloseBox();        // OnClose
    bool SendCloseMessage();     // OnOutsideClose: another program's WM_CLOSE
    bool PressEnter();           // OnOK
    bool SetMinimised(bool minimised);  // then OnActivate with the new state
    // Runs fn on the window thread and waits (a synchronous call that tests may use).
    bool Invoke(const std::function<void()>& fn);

    // Bounded waits for the loop to start serving or to end.
    bool WaitUntilRunning(std::chrono::milliseconds limit) const;
    bool WaitUntilEnded(std::chrono::milliseconds limit) const;

    // Window thread, from inside a handler or the Yes/No hook: a nested loop that
    // serves messages until done() is true, the modal run ends or the limit passes.
    bool ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit);

    int QuestionsAsked() const { return questions_.load(); }
    std::string LastQuestion() const;

private:
    struct Control {
        int id;
        ControlKind kind;
        unsigned style;
        int group;
        bool enabled = true;
        bool visible = true;
        bool checked = false;
        int progress = 0;
        bool recordHistory = false;
        char text[256] = {};
        char toolTip[256] = {};
    };
    Control* Find(int id);
    const Control* Find(int id) const;
    void Wake() override;  // QueueWaker
    // Waits until something was queued, the run ended or `until` passed.
    void WaitForWork(std::chrono::steady_clock::time_point until);

    WindowEvents& events_;
    YesNoHook hook_;
    std::vector<Control> controls_;  // built once from the template
    mutable std::mutex controlsMutex_;
    char title_[256] = {};
    int icon_ = 0;
    std::atomic<bool> minimised_{false};
    std::vector<std::pair<int, std::string>> textHistory_;
    std::vector<std::pair<int, int>> progressHistory_;

    mutable std::mutex mutex_;
    mutable std::condition_variable wake_;     // window thread: something to serve
    mutable std::condition_variable changed_;  // waiters: the loop started or ended
    std::atomic<bool> ended_{false};
    std::atomic<bool> running_{false};
    int result_ = 0;
    std::atomic<std::thread::id> windowThread_{};
    bool woken_ = false;  // under mutex_
    std::atomic<int> questions_{0};
    std::string lastQuestion_;
    CallQueue queue_{*this};  // last: shut down before the rest goes
};

// Builds HeadlessWindows; tests take the window it built last.
class HeadlessWindowFactory final : public WindowFactory {
public:
    std::unique_ptr<Window> Create(const DialogTemplate& dialog, WindowEvents& events) override;

    // The hook given to every window built from now on.
    void SetYesNoHook(HeadlessWindow::YesNoHook hook);
    // Windows built from now on record the history of control `id` from the start.
    void RecordHistory(int id);
    // How many windows this factory has built so far.
    int Created();
    // Waits (bounded) until more than `created` windows have been built and
    // returns the last one, else nullptr.
    HeadlessWindow* WaitForWindow(std::chrono::milliseconds limit, int created = 0);

private:
    std::mutex mutex_;
    std::condition_variable created_;
    HeadlessWindow* last_ = nullptr;
    int created_count_ = 0;
    std::vector<int> historyIds_;
    HeadlessWindow::YesNoHook hook_;
};

}  // namespace platform::headless
