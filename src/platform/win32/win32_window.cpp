#include "win32_window.h"

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "dialog_resource.h"
#include "platform/wait_cursor.h"

namespace platform {

namespace {

// Wake-ups of our own, above the range the dialog forwards as private messages.
constexpr UINT WmCallSync = WM_APP + 1;
constexpr UINT WmEndModal = WM_APP + 2;

// Private messages of the program (WM_USER + 900, WM_USER + 501, ...) go to
// WindowEvents::OnMessage; the dialog manager's own DM_* messages at the bottom
// of the WM_USER range stay with the system.
constexpr UINT FirstPrivateMessage = WM_USER + 16;

// The application's wait cursor: counted, shown while the count is above 0.
std::atomic<int> waitCursorCount{0};

void BeginWaitCursor() {
    if (waitCursorCount.fetch_add(1) == 0) SetCursor(LoadCursor(nullptr, IDC_WAIT));
}

void EndWaitCursor() {
    if (waitCursorCount.fetch_sub(1) == 1) {
        POINT at{};
        GetCursorPos(&at);
        SetCursorPos(at.x, at.y);  // makes the window under the pointer set its cursor again
    }
}

class Win32Window final : public Window {
public:
    Win32Window(const DialogTemplate& dialog, WindowEvents& events) : dialog_(dialog), events_(events) {}
    ~Win32Window() override { CancelPendingCalls(); }

    int RunModal() override;
    void EndModal(int result) override;
    bool ModalEnded() const override { return ended_.load(); }
    bool IsWindowThread() const override { return GetCurrentThreadId() == windowThread_.load(); }
    bool CallSync(void (*fn)(void*), void* context) override;

    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        if (HWND hwnd = hwnd_.load()) PostMessageA(hwnd, message, wparam, lparam);
    }

    bool HasItem(int id) const override { return Item(id) != nullptr; }
    void SetItemText(int id, const char* text) override {
        if (HWND item = Item(id)) SetWindowTextA(item, text);
    }
    int GetItemText(int id, char* buffer, int size) const override { return TextOf(Item(id), buffer, size); }
    void EnableItem(int id, bool enable) override {
        if (HWND item = Item(id)) EnableWindow(item, enable ? TRUE : FALSE);
    }
    bool IsItemEnabled(int id) const override {
        HWND item = Item(id);
        return item != nullptr && IsWindowEnabled(item);
    }
    void ShowItem(int id, bool show) override {
        if (HWND item = Item(id)) ShowWindow(item, show ? SW_SHOW : SW_HIDE);
    }
    bool IsItemVisible(int id) const override {
        HWND item = Item(id);
        return item != nullptr && (GetWindowLongA(item, GWL_STYLE) & WS_VISIBLE) != 0;
    }
    void CheckRadioButton(int firstId, int lastId, int checkId) override {
        if (HWND hwnd = hwnd_.load()) ::CheckRadioButton(hwnd, firstId, lastId, checkId);
    }
    bool IsChecked(int id) const override {
        HWND item = Item(id);
        return item != nullptr && SendMessageA(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
    }
    void SetProgressPos(int id, int position) override {
        if (HWND item = Item(id)) SendMessageA(item, PBM_SETPOS, static_cast<WPARAM>(position), 0);
    }
    int GetProgressPos(int id) const override {
        HWND item = Item(id);
        return item != nullptr ? static_cast<int>(SendMessageA(item, PBM_GETPOS, 0, 0)) : 0;
    }
    void SetTitle(const char* title) override {
        if (HWND hwnd = hwnd_.load()) SetWindowTextA(hwnd, title);
    }
    int GetTitle(char* buffer, int size) const override { return TextOf(hwnd_.load(), buffer, size); }
    bool IsMinimised() const override {
        HWND hwnd = hwnd_.load();
        return hwnd != nullptr && IsIconic(hwnd);
    }
    int AskYesNo(const char* text, const char* caption) override {
        // MessageBoxA runs its own loop, which keeps dispatching to this dialog.
        // No is the default button: a stray Enter must not leave a transfer half done.
        const int answer = MessageBoxA(hwnd_.load(), text, caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        return answer == IDYES ? IdYes : IdNo;
    }
    void SetIcon(int iconResource) override;

private:
    // One synchronous call waiting for the window thread; lives on the caller's stack.
    struct PendingCall {
        void (*fn)(void*);
        void* context;
        PendingCall* next;
        bool taken;
        bool done;
    };

    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    void RunPendingCalls();
    void CancelPendingCalls();
    void MarkEnding();

    HWND Item(int id) const {
        HWND hwnd = hwnd_.load();
        return (hwnd != nullptr && id >= 0) ? GetDlgItem(hwnd, id) : nullptr;
    }
    static int TextOf(HWND hwnd, char* buffer, int size) {
        if (size > 0) buffer[0] = '\0';
        if (hwnd == nullptr) return 0;
        const int length = GetWindowTextLengthA(hwnd);
        if (size > 0) GetWindowTextA(hwnd, buffer, size);
        return length;
    }

    const DialogTemplate& dialog_;
    WindowEvents& events_;
    std::atomic<HWND> hwnd_{nullptr};
    std::atomic<DWORD> windowThread_{0};
    std::atomic<bool> ended_{false};
    std::atomic<int> result_{IdCancel};
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    bool wasMinimised_ = false;

    std::mutex callLock_;
    std::condition_variable callDone_;
    PendingCall* calls_ = nullptr;  // only under callLock_
    bool ending_ = false;           // only under callLock_
};

int Win32Window::RunModal() {
    windowThread_.store(GetCurrentThreadId());
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&controls);
    InstallWaitCursorHooks({&BeginWaitCursor, &EndWaitCursor});

    const std::vector<unsigned short> resource = BuildDialogResource(dialog_);
    const INT_PTR result = DialogBoxIndirectParamA(GetModuleHandleA(nullptr),
                                                   reinterpret_cast<LPCDLGTEMPLATEA>(resource.data()), nullptr,
                                                   &Win32Window::DialogProc, reinterpret_cast<LPARAM>(this));
    InstallWaitCursorHooks({});
    MarkEnding();
    hwnd_.store(nullptr);
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
    bigIcon_ = smallIcon_ = nullptr;
    return result == -1 ? -1 : result_.load();
}

void Win32Window::EndModal(int result) {
    if (ended_.exchange(true)) return;  // the first end wins
    result_.store(result);
    MarkEnding();
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr) return;  // not created yet: WM_INITDIALOG ends it
    if (IsWindowThread()) {
        ::EndDialog(hwnd, result);
    } else {
        PostMessageA(hwnd, WmEndModal, 0, 0);
    }
}

void Win32Window::MarkEnding() {
    {
        std::lock_guard<std::mutex> lock(callLock_);
        ending_ = true;
    }
    callDone_.notify_all();
}

bool Win32Window::CallSync(void (*fn)(void*), void* context) {
    if (IsWindowThread()) {
        fn(context);
        return true;
    }
    PendingCall call{fn, context, nullptr, false, false};
    std::unique_lock<std::mutex> lock(callLock_);
    HWND hwnd = hwnd_.load();
    if (ending_ || hwnd == nullptr) return false;
    call.next = calls_;
    calls_ = &call;
    // A posted wake-up rather than SendMessage: a sent message cannot be taken
    // back, so a caller could not give up when the window stops serving.
    if (!PostMessageA(hwnd, WmCallSync, 0, 0)) {
        calls_ = call.next;
        return false;
    }
    // Once the run is ending, a call the window thread has not taken yet is
    // withdrawn; one it has taken is running there and is waited for.
    callDone_.wait(lock, [&] { return call.done || (ending_ && !call.taken); });
    if (call.done) return true;
    for (PendingCall** link = &calls_; *link != nullptr; link = &(*link)->next) {
        if (*link == &call) {
            *link = call.next;
            break;
        }
    }
    return false;
}

void Win32Window::RunPendingCalls() {
    std::unique_lock<std::mutex> lock(callLock_);
    while (PendingCall* call = calls_) {
        calls_ = call->next;
        call->taken = true;
        lock.unlock();
        call->fn(call->context);
        lock.lock();
        call->done = true;
        callDone_.notify_all();
    }
}

void Win32Window::CancelPendingCalls() {
    MarkEnding();
    // Callers withdraw their own calls; wait until none is left in the list.
    std::unique_lock<std::mutex> lock(callLock_);
    callDone_.wait(lock, [&] { return calls_ == nullptr; });
}

void Win32Window::SetIcon(int iconResource) {
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr) return;
    HINSTANCE instance = GetModuleHandleA(nullptr);
    LPCSTR name = MAKEINTRESOURCEA(iconResource);
    if (!bigIcon_) {
        bigIcon_ = static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXICON),
                                                 GetSystemMetrics(SM_CYICON), 0));
    }
    if (!smallIcon_) {
        smallIcon_ = static_cast<HICON>(LoadImageA(instance, name, IMAGE_ICON, GetSystemMetrics(SM_CXSMICON),
                                                   GetSystemMetrics(SM_CYSMICON), 0));
    }
    // Without the resource both stay null and the system's default icon shows.
    SendMessageA(hwnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(bigIcon_));
    SendMessageA(hwnd, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));
}

INT_PTR CALLBACK Win32Window::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    return self != nullptr ? self->Handle(hwnd, message, wparam, lparam) : FALSE;
}

INT_PTR Win32Window::Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            hwnd_.store(hwnd);
            const int focusDefault = events_.OnInitDialog();
            // EndModal before the loop ran (or during OnInitDialog) takes effect now.
            if (ended_.load()) ::EndDialog(hwnd, result_.load());
            return focusDefault ? TRUE : FALSE;
        }
        case WM_COMMAND: {
            const int id = LOWORD(wparam);
            const int code = HIWORD(wparam);
            if (id == IDCANCEL) {
                events_.OnCancel();
            } else if (id == IDOK) {
                events_.OnOK();
            } else if (code == BN_CLICKED) {
                events_.OnCommand(id);
            } else {
                return FALSE;
            }
            return TRUE;
        }
        case WM_CLOSE:
            events_.OnCancel();
            return TRUE;
        case WM_ACTIVATE:
            events_.OnActivate(LOWORD(wparam), HIWORD(wparam) != 0);
            return FALSE;
        case WM_SIZE:
            // Restoring from the task bar activates the window too, but report the
            // change of state itself as well, as the other backends do.
            if (wparam == SIZE_MINIMIZED) {
                wasMinimised_ = true;
            } else if (wasMinimised_) {
                wasMinimised_ = false;
                events_.OnActivate(WA_ACTIVE, false);
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(bigIcon_);
        case WM_SETCURSOR:
            if (waitCursorCount.load() > 0) {
                SetCursor(LoadCursor(nullptr, IDC_WAIT));
                SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WmCallSync:
            RunPendingCalls();
            return TRUE;
        case WmEndModal:
            ::EndDialog(hwnd, result_.load());
            return TRUE;
        default:
            break;
    }
    if (message >= FirstPrivateMessage && message < WM_APP) {
        const long result = events_.OnMessage(message, wparam, lparam);
        SetWindowLongPtrA(hwnd, DWLP_MSGRESULT, result);
        return TRUE;
    }
    return FALSE;
}

}  // namespace

std::unique_ptr<Window> Win32WindowFactory::Create(const DialogTemplate& dialog, WindowEvents& events) {
    return std::make_unique<Win32Window>(dialog, events);
}

}  // namespace platform
