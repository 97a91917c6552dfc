#include "platform/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace platform {

namespace {

// Program-wide, never freed: the system may run a handler on its own thread
// while the object that installed it is going away.
struct ConsoleStop {
    std::mutex lock;  // everything but `requested`
    std::condition_variable haltDone;
    MessageTarget* target = nullptr;
    bool held = false;
    bool installed = false;
    unsigned message = 0;
    int exitIfStuck = 0;
    DWORD stuckWaitMs = 0;
    StopHalt* halt = nullptr;
    int halting = 0;  // handlers inside halt->HaltNow()
    bool handlerAdded = false;
    std::atomic<bool> requested{false};
    HANDLE closed = nullptr;  // set once the program has let go of the port
};

ConsoleStop& State() {
    static ConsoleStop* state = new ConsoleStop;
    return *state;
}

// The first request: halted and posted (or held). `ending`: the process ends
// when the caller returns, so the wait for the port's release is shorter and
// never ends the process itself.
void Request(bool ending) {
    ConsoleStop& state = State();
    HANDLE closed = nullptr;
    DWORD waitMs = 0;
    int exitIfStuck = 0;
    StopHalt* halt = nullptr;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        // Gone, or a request after the first: it changes nothing.
        if (!state.installed || state.requested.load()) return;
        state.requested = true;
        halt = state.halt;
        if (halt != nullptr) ++state.halting;
    }
    // With no lock held: the destructor waits for it.
    if (halt != nullptr) {
        halt->HaltNow();
        std::lock_guard<std::mutex> guard(state.lock);
        --state.halting;
        state.haltDone.notify_all();
    }
    {
        std::lock_guard<std::mutex> guard(state.lock);
        if (!state.installed) return;
        // The system runs this on a thread of its own, so it may post.
        if (state.target != nullptr) state.target->Post(state.message, 0, 0);
        else state.held = true;
        closed = state.closed;
        waitMs = state.stuckWaitMs;
        exitIfStuck = state.exitIfStuck;
    }
    // Give the program a bounded moment to close the port first.
    if (ending) waitMs = waitMs < 4000 ? waitMs : 4000;
    // A window thread stuck where no message reaches it must not keep the
    // program for ever: the system closes the port.
    if (closed != nullptr && WaitForSingleObject(closed, waitMs) == WAIT_TIMEOUT && !ending)
        TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitIfStuck));
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
            Request(false);
            return TRUE;
        case CTRL_CLOSE_EVENT:
            // The process ends when this returns.
            Request(true);
            return TRUE;
        default:
            return FALSE;
    }
}

constexpr UINT WmQuitWatcher = WM_APP + 1;
constexpr char CloseClassName[] = "comflash stop requests";

// The hidden window of a program without one of its own: another program's
// polite close (WM_CLOSE to every top-level window of the process) and the
// end of the session are requests too.
LRESULT CALLBACK CloseWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
        case WM_CLOSE:
            Request(false);
            return 0;  // the window stays: the program ends by itself
        case WM_QUERYENDSESSION:
            return TRUE;
        case WM_ENDSESSION:
            if (wparam != 0) Request(true);
            return 0;
        case WmQuitWatcher:
            DestroyWindow(hwnd);
            return 0;
        case WM_DESTROY:
            PostQuitMessage(0);
            return 0;
        default:
            return DefWindowProcA(hwnd, message, wparam, lparam);
    }
}

}  // namespace

struct StopRequests::Impl {
    std::thread closeWatcher;
    std::atomic<HWND> closeWindow{nullptr};

    // The hidden window's thread: its window and message loop.
    void WatchCloseMessages(HANDLE ready) {
        HINSTANCE instance = GetModuleHandleA(nullptr);
        WNDCLASSA windowClass{};
        windowClass.lpfnWndProc = &CloseWindowProc;
        windowClass.hInstance = instance;
        windowClass.lpszClassName = CloseClassName;
        RegisterClassA(&windowClass);  // fails harmlessly when already registered
        HWND hwnd = CreateWindowExA(0, CloseClassName, "comflash", WS_OVERLAPPED, 0, 0, 0, 0, nullptr, nullptr,
                                    instance, nullptr);
        closeWindow = hwnd;
        SetEvent(ready);
        if (hwnd == nullptr) return;
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
            TranslateMessage(&msg);
            DispatchMessageA(&msg);
        }
    }
};

void IgnoreWriteSignals() {}

StopRequests::StopRequests(unsigned message, int exitIfStuck, unsigned stuckWaitMs)
    : StopRequests(message, Setup{exitIfStuck, stuckWaitMs, nullptr, false}) {}

StopRequests::StopRequests(unsigned message, const Setup& setup) : impl_(std::make_unique<Impl>()) {
    ConsoleStop& state = State();
    bool add = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.message = message;
        state.exitIfStuck = setup.exitIfStuck;
        state.stuckWaitMs = setup.stuckWaitMs;
        state.halt = setup.halt;
        add = !state.handlerAdded;
        state.handlerAdded = true;
        state.installed = true;
        state.held = false;
        state.requested = false;
        if (state.closed == nullptr) state.closed = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        else ResetEvent(state.closed);
    }
    // Installed once and kept for the program's life.
    if (add) SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
    if (!setup.closeMessages) return;
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ready == nullptr) return;
    try {
        impl_->closeWatcher = std::thread([impl = impl_.get(), ready] { impl->WatchCloseMessages(ready); });
        // The window exists before the program starts anything it would close.
        WaitForSingleObject(ready, INFINITE);
    } catch (...) {
    }
    CloseHandle(ready);
}

StopRequests::~StopRequests() {
    ConsoleStop& state = State();
    {
        std::unique_lock<std::mutex> guard(state.lock);
        state.installed = false;
        state.target = nullptr;
        // A halt under way finishes before what it halts may go.
        state.haltDone.wait(guard, [&] { return state.halting == 0; });
        state.halt = nullptr;
        if (state.closed != nullptr) SetEvent(state.closed);
    }
    if (!impl_->closeWatcher.joinable()) return;
    HWND hwnd = impl_->closeWindow.load();
    if (hwnd != nullptr) PostMessageA(hwnd, WmQuitWatcher, 0, 0);
    impl_->closeWatcher.join();
}

void StopRequests::SetTarget(MessageTarget* target) {
    ConsoleStop& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.target = target;
    if (target != nullptr && state.held) {
        state.held = false;
        target->Post(state.message, 0, 0);
    }
}

bool StopRequests::Requested() const { return State().requested.load(); }

}  // namespace platform
