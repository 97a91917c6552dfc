#include "win32_window.h"

#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <atomic>
#include <vector>

#include "dialog_resource.h"
#include "platform/call_queue.h"
#include "platform/wait_cursor.h"
#include "platform/window_messages.h"

namespace platform {

namespace {

// Wake-ups of our own, above the range the dialog forwards as private messages.
constexpr UINT WmServeQueue = WM_APP + 1;
constexpr UINT WmEndModal = WM_APP + 2;

// Items served per wake-up before input and paint messages get their turn.
constexpr int ServeBatch = 64;

// Private messages of the program (WM_USER + 900, WM_USER + 501, ...) go to
// WindowEvents::OnMessage; the dialog manager's own DM_* messages at the bottom
// of the WM_USER range stay with the system.
constexpr UINT FirstPrivateMessage = WM_USER + 16;

// The ports class (GUID_DEVINTERFACE_COMPORT), spelled out so no GUID
// library is needed.
constexpr GUID ComPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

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

class Win32Window final : public Window, private QueueWaker {
public:
    Win32Window(const DialogTemplate& dialog, WindowEvents& events) : dialog_(dialog), events_(events) {}
    ~Win32Window() override { queue_.Shutdown(); }

    int RunModal() override;
    void EndModal(int result) override;
    bool ModalEnded() const override { return ended_.load(); }
    bool IsWindowThread() const override { return GetCurrentThreadId() == windowThread_.load(); }
    bool CallSync(void (*fn)(void*), void* context) override {
        return queue_.Call(fn, context, IsWindowThread());
    }
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        queue_.Post(message, wparam, lparam);
    }

    bool HasItem(int id) const override { return Item(id) != nullptr; }
    void SetItemText(int id, const char* text) override {
        if (HWND item = Item(id)) SetWindowTextA(item, text);
    }
    int GetItemText(int id, char* buffer, int size) const override { return TextOf(Item(id), buffer, size); }
    void EnableItem(int id, bool enable) override;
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
        if (ended_.load()) return IdNo;
        // MessageBoxA runs its own loop, which keeps dispatching to this dialog.
        // No is the default button: a stray Enter must not leave a transfer half done.
        ++asking_;
        const int answer = MessageBoxA(hwnd_.load(), text, caption, MB_YESNO | MB_ICONEXCLAMATION | MB_DEFBUTTON2);
        --asking_;
        return answer == IDYES ? IdYes : IdNo;
    }
    void SetIcon(int iconResource) override;
    void SetItemToolTip(int id, const char* text) override;

private:
    static INT_PTR CALLBACK DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    INT_PTR Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam);
    // WM_COMMAND of control `id` with notification `code`; WM_SIZE of `kind`.
    INT_PTR Command(int id, int code);
    void Resized(WPARAM kind);
    // WM_DEVICECHANGE for the ports class: the dialog looks at its ports again.
    void WatchPortDevices(HWND hwnd);
    INT_PTR DeviceChange(WPARAM kind);
    void Wake() override;  // QueueWaker: a posted message of our own
    void ServeQueue();
    // Window thread: the end of the modal run; an open question is answered
    // No first, or its loop would keep the dialog (and the program) alive.
    void CarryOutEnd(HWND hwnd);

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
    // The control that lost the focus by being disabled, and where it went.
    HWND parkedFocus_ = nullptr;
    HWND focusMovedTo_ = nullptr;
    HICON bigIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HWND toolTip_ = nullptr;  // owned by the dialog, destroyed with it
    HDEVNOTIFY portNotify_ = nullptr;
    bool wasMinimised_ = false;
    int asking_ = 0;  // questions open (window thread)
    std::atomic<bool> wakePending_{false};
    CallQueue queue_{*this};  // last: shut down before the rest goes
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
    queue_.Stop();
    hwnd_.store(nullptr);
    // The window is gone; what was posted before the end still arrives.
    queue_.Close(events_);
    if (bigIcon_) DestroyIcon(bigIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
    bigIcon_ = smallIcon_ = nullptr;
    return result == -1 ? -1 : result_.load();
}

void Win32Window::EndModal(int result) {
    // Stopped before the end shows: once ModalEnded() is true no waiting call runs.
    queue_.Stop();
    if (ended_.exchange(true)) return;  // the first end wins
    result_.store(result);
    HWND hwnd = hwnd_.load();
    if (hwnd == nullptr) return;  // not created yet: WM_INITDIALOG ends it
    if (IsWindowThread()) {
        CarryOutEnd(hwnd);
    } else {
        PostMessageA(hwnd, WmEndModal, 0, 0);
    }
}

// A disabled control keeps no keyboard: the focus moves on to the next tab
// stop (Done while Load waits for the run), and comes back when the control is
// enabled again, unless the operator has put it elsewhere meanwhile.
void Win32Window::EnableItem(int id, bool enable) {
    HWND item = Item(id);
    HWND hwnd = hwnd_.load();
    if (item == nullptr) return;
    const bool hadFocus = GetFocus() == item;
    EnableWindow(item, enable ? TRUE : FALSE);
    if (!enable && hadFocus) {
        HWND next = GetNextDlgTabItem(hwnd, item, FALSE);
        if (next != nullptr && next != item) {
            SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(next), TRUE);
            parkedFocus_ = item;
            focusMovedTo_ = next;
        }
    } else if (enable && item == parkedFocus_) {
        HWND focus = GetFocus();
        if (focus == focusMovedTo_ || focus == nullptr) {
            SendMessageA(hwnd, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(item), TRUE);
        }
        parkedFocus_ = focusMovedTo_ = nullptr;
    }
}

// The question: a message box of this thread owned by the dialog, of dialog
// class (never the tooltip). Found among the thread's windows, not as the
// dialog's enabled popup, which not every system reports.
HWND OpenQuestionOf(HWND dialog) {
    struct Search {
        HWND owner;
        HWND box;
    } search{dialog, nullptr};
    EnumThreadWindows(
        GetCurrentThreadId(),
        [](HWND window, LPARAM context) -> BOOL {
            auto* s = reinterpret_cast<Search*>(context);
            char kind[16] = {};
            if (window == s->owner || GetWindow(window, GW_OWNER) != s->owner ||
                GetClassNameA(window, kind, sizeof kind) == 0 || lstrcmpA(kind, "#32770") != 0)
                return TRUE;
            s->box = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.box;
}

void Win32Window::CarryOutEnd(HWND hwnd) {
    if (asking_ > 0) {
        if (HWND box = OpenQuestionOf(hwnd)) PostMessageA(box, WM_COMMAND, IDNO, 0);
    }
    ::EndDialog(hwnd, result_.load());
}

void Win32Window::Wake() {
    HWND hwnd = hwnd_.load();
    // No window yet: WM_INITDIALOG wakes the queue once it exists.
    if (hwnd == nullptr || wakePending_.exchange(true)) return;
    if (!PostMessageA(hwnd, WmServeQueue, 0, 0)) wakePending_.store(false);
}

void Win32Window::ServeQueue() {
    wakePending_.store(false);
    for (int served = 0; served < ServeBatch; ++served) {
        if (!queue_.ServeOne(events_)) return;
    }
    Wake();  // more is waiting: let input and paint messages in first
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

void Win32Window::SetItemToolTip(int id, const char* text) {
    HWND hwnd = hwnd_.load();
    HWND item = Item(id);
    if (hwnd == nullptr || item == nullptr) return;
    if (toolTip_ == nullptr || !IsWindow(toolTip_)) {
        toolTip_ = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                                   CW_USEDEFAULT, CW_USEDEFAULT, hwnd, nullptr, GetModuleHandleA(nullptr), nullptr);
        if (toolTip_ == nullptr) return;
    }
    // The first version of the record: every common controls version takes it.
    TOOLINFOA info{};
    info.cbSize = TTTOOLINFOA_V1_SIZE;
    info.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    info.hwnd = hwnd;
    info.uId = reinterpret_cast<UINT_PTR>(item);
    SendMessageA(toolTip_, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&info));
    info.lpszText = const_cast<char*>(text != nullptr ? text : "");
    SendMessageA(toolTip_, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&info));
}

INT_PTR CALLBACK Win32Window::DialogProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    if (message == WM_INITDIALOG) SetWindowLongPtrA(hwnd, DWLP_USER, lparam);
    auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrA(hwnd, DWLP_USER));
    return self != nullptr ? self->Handle(hwnd, message, wparam, lparam) : FALSE;
}

INT_PTR Win32Window::Command(int id, int code) {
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

void Win32Window::Resized(WPARAM kind) {
    // Restoring from the task bar activates the window too, but report the
    // change of state itself as well, as the other backends do.
    if (kind == SIZE_MINIMIZED) {
        wasMinimised_ = true;
    } else if (wasMinimised_) {
        wasMinimised_ = false;
        events_.OnActivate(WA_ACTIVE, false);
    }
}

void Win32Window::WatchPortDevices(HWND hwnd) {
    DEV_BROADCAST_DEVICEINTERFACE_A filter{};
    filter.dbcc_size = sizeof filter;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = ComPortInterface;
    // Without it (an old system) the ports class still sends its broadcasts
    // and the dialog's poll still sees every change.
    portNotify_ = RegisterDeviceNotificationA(hwnd, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
}

INT_PTR Win32Window::DeviceChange(WPARAM kind) {
    if (kind == DBT_DEVICEARRIVAL || kind == DBT_DEVICEREMOVECOMPLETE || kind == DBT_DEVNODES_CHANGED)
        events_.OnMessage(WM_DEVICES_CHANGED, 0, 0);
    return TRUE;
}

INT_PTR Win32Window::Handle(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_INITDIALOG: {
            hwnd_.store(hwnd);
            WatchPortDevices(hwnd);
            Wake();  // for anything queued before the window existed
            const int focusDefault = events_.OnInitDialog();
            // EndModal before the loop ran (or during OnInitDialog) takes effect now.
            if (ended_.load()) ::EndDialog(hwnd, result_.load());
            return focusDefault ? TRUE : FALSE;
        }
        case WM_COMMAND:
            return Command(LOWORD(wparam), HIWORD(wparam));
        case WM_SYSCOMMAND:
            // The close box and Alt+F4 come this way before any WM_CLOSE: the
            // operator's own close. A bare WM_CLOSE was sent by another program.
            if ((wparam & 0xFFF0) != SC_CLOSE) return FALSE;
            events_.OnClose();
            return TRUE;
        case WM_CLOSE:
            events_.OnOutsideClose();
            return TRUE;
        case WM_ENDSESSION:
            // The session ends once this returns: the run stops where it stands.
            if (wparam != 0) events_.OnOutsideClose();
            return TRUE;
        case WM_ACTIVATE:
            events_.OnActivate(LOWORD(wparam), HIWORD(wparam) != 0);
            return FALSE;
        case WM_SIZE:
            Resized(wparam);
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
        case WM_DEVICECHANGE:
            return DeviceChange(wparam);
        case WM_DESTROY:
            if (portNotify_ != nullptr) UnregisterDeviceNotification(portNotify_);
            portNotify_ = nullptr;
            return FALSE;
        case WmServeQueue:
            ServeQueue();
            return TRUE;
        case WmEndModal:
            CarryOutEnd(hwnd);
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
