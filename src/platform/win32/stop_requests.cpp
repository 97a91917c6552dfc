#include "platform/stop_requests.h"

#include <windows.h>

#include <atomic>
#include <mutex>

namespace platform {

namespace {

// Program-wide, never freed: the system may run a handler on its own thread
// while the object that installed it is going away.
struct ConsoleStop {
    std::mutex lock;  // target, held and message
    MessageTarget* target = nullptr;
    bool held = false;
    bool installed = false;
    unsigned message = 0;
    int exitIfStuck = 0;
    DWORD stuckWaitMs = 0;
    bool handlerAdded = false;
    std::atomic<bool> requested{false};
    HANDLE closed = nullptr;  // set once the program has let go of the port
};

ConsoleStop& State() {
    static ConsoleStop* state = new ConsoleStop;
    return *state;
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    ConsoleStop& state = State();
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT: {
            HANDLE closed = nullptr;
            DWORD waitMs = 0;
            int exitIfStuck = 0;
            {
                std::lock_guard<std::mutex> guard(state.lock);
                // Gone, or a request after the first: it changes nothing.
                if (!state.installed || state.requested.load()) return TRUE;
                state.requested = true;
                // The system runs this on a thread of its own, so it may post.
                if (state.target != nullptr) state.target->Post(state.message, 0, 0);
                else state.held = true;
                closed = state.closed;
                waitMs = state.stuckWaitMs;
                exitIfStuck = state.exitIfStuck;
            }
            // The process ends when this returns from a close: give the
            // program a bounded moment to close the port first.
            if (event == CTRL_CLOSE_EVENT) waitMs = waitMs < 4000 ? waitMs : 4000;
            // A window thread stuck where no message reaches it must not
            // keep the program for ever: the system closes the port.
            if (closed != nullptr && WaitForSingleObject(closed, waitMs) == WAIT_TIMEOUT &&
                event != CTRL_CLOSE_EVENT)
                TerminateProcess(GetCurrentProcess(), static_cast<UINT>(exitIfStuck));
            return TRUE;
        }
        default:
            return FALSE;
    }
}

}  // namespace

struct StopRequests::Impl {};

void IgnoreWriteSignals() {}

StopRequests::StopRequests(unsigned message, int exitIfStuck, unsigned stuckWaitMs)
    : impl_(std::make_unique<Impl>()) {
    ConsoleStop& state = State();
    bool add = false;
    {
        std::lock_guard<std::mutex> guard(state.lock);
        state.message = message;
        state.exitIfStuck = exitIfStuck;
        state.stuckWaitMs = stuckWaitMs;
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
}

StopRequests::~StopRequests() {
    ConsoleStop& state = State();
    std::lock_guard<std::mutex> guard(state.lock);
    state.installed = false;
    state.target = nullptr;
    if (state.closed != nullptr) SetEvent(state.closed);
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
