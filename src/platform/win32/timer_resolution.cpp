#include "timer_resolution.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/debug_output.h"

// Windows 10 1803 and later; older systems refuse the flag.
#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif
#ifndef PROCESS_POWER_THROTTLING_CURRENT_VERSION
#define PROCESS_POWER_THROTTLING_CURRENT_VERSION 1
#endif
#ifndef PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION
#define PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION 0x4
#endif

namespace platform::win32 {

namespace {

constexpr UINT TimerNoError = 0;  // TIMERR_NOERROR

HANDLE CreateHighResolutionTimer() {
    return CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
}

template <typename Function>
Function LookUp(HMODULE library, const char* name) {
    if (library == nullptr) return nullptr;
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Windows 11 lowers the timer resolution of a minimised or hidden window's
// process unless it opts out; operators minimise the window during a run.
void KeepResolutionWhenHidden() {
    using SetInformation = BOOL(WINAPI*)(HANDLE, PROCESS_INFORMATION_CLASS, LPVOID, DWORD);
    const auto set = LookUp<SetInformation>(GetModuleHandleW(L"kernel32.dll"), "SetProcessInformation");
    if (set == nullptr) return;  // before Windows 8: no such rule
    PROCESS_POWER_THROTTLING_STATE state{};
    state.Version = PROCESS_POWER_THROTTLING_CURRENT_VERSION;
    state.ControlMask = PROCESS_POWER_THROTTLING_IGNORE_TIMER_RESOLUTION;
    state.StateMask = 0;  // the rule off: the resolution asked for is always honoured
    set(GetCurrentProcess(), ProcessPowerThrottling, &state, sizeof state);
}

// One high-resolution timer per thread that waits, closed when the thread ends.
class ThreadTimer {
public:
    ThreadTimer() : handle_(ProgramTimer() == TimerKind::HighResolution ? CreateHighResolutionTimer() : nullptr) {}
    ~ThreadTimer() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    ThreadTimer(const ThreadTimer&) = delete;
    ThreadTimer& operator=(const ThreadTimer&) = delete;
    HANDLE Handle() const { return handle_; }

private:
    HANDLE handle_;
};

// One wait of at most `microseconds`, on the thread's timer where there is one.
// WAIT_OBJECT_0 when the event ended it.
DWORD WaitOnce(HANDLE event, HANDLE timer, std::uint64_t microseconds) {
    LARGE_INTEGER due{};
    due.QuadPart = -static_cast<LONGLONG>(microseconds * 10u);  // relative, in 100 ns
    if (timer != nullptr && SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
        HANDLE both[2] = {event, timer};
        const DWORD result = event != nullptr ? WaitForMultipleObjects(2, both, FALSE, INFINITE)
                                              : WaitForSingleObject(timer, INFINITE);
        if (result != WAIT_FAILED) {
            if (result != WAIT_OBJECT_0 || event == nullptr) return WAIT_TIMEOUT;
            CancelWaitableTimer(timer);
            return WAIT_OBJECT_0;
        }
    }
    // The system waits in milliseconds: rounded up. A failed wait sleeps
    // instead, so that it cannot spin.
    const auto milliseconds = static_cast<DWORD>((microseconds + 999u) / 1000u);
    if (event != nullptr) {
        const DWORD result = WaitForSingleObject(event, milliseconds);
        if (result != WAIT_FAILED) return result;
    }
    ::Sleep(milliseconds);
    return WAIT_TIMEOUT;
}

}  // namespace

const char* TimerName(TimerKind kind) {
    switch (kind) {
    case TimerKind::HighResolution: return "high resolution";
    case TimerKind::MillisecondPeriod: return "1 ms period";
    case TimerKind::SystemDefault: break;
    }
    return "system default";
}

TimerCalls SystemTimerCalls() {
    // Loaded once and kept, as for timeGetTime.
    static const HMODULE winmm = LoadLibraryA("winmm.dll");
    TimerCalls calls{};
    calls.createHighResolutionTimer = &CreateHighResolutionTimer;
    calls.beginPeriod = LookUp<UINT(WINAPI*)(UINT)>(winmm, "timeBeginPeriod");
    calls.endPeriod = LookUp<UINT(WINAPI*)(UINT)>(winmm, "timeEndPeriod");
    if (calls.endPeriod == nullptr) calls.beginPeriod = nullptr;  // never raised without a way back
    return calls;
}

TimerResolution::TimerResolution(const TimerCalls& calls) : calls_(calls) {
    if (HANDLE probe = calls_.createHighResolutionTimer != nullptr ? calls_.createHighResolutionTimer() : nullptr) {
        CloseHandle(probe);
        kind_ = TimerKind::HighResolution;
    } else if (calls_.beginPeriod != nullptr && calls_.endPeriod != nullptr &&
               calls_.beginPeriod(1) == TimerNoError) {
        kind_ = TimerKind::MillisecondPeriod;
    }
}

TimerResolution::~TimerResolution() {
    if (kind_ == TimerKind::MillisecondPeriod) calls_.endPeriod(1);
}

TimerKind ProgramTimer() {
    static const TimerKind kind = [] {
        KeepResolutionWhenHidden();
        // Held until the program ends: a raised period is lowered at exit.
        static const TimerResolution held(SystemTimerCalls());
        char line[48];
        std::snprintf(line, sizeof line, "timer: %s\n", TimerName(held.Kind()));
        DebugOutput(line);
        return held.Kind();
    }();
    return kind;
}

bool WaitAtLeast(HANDLE event, std::uint64_t microseconds) {
    if (microseconds == 0) return event != nullptr && WaitForSingleObject(event, 0) == WAIT_OBJECT_0;
    thread_local const ThreadTimer timer;
    const std::uint64_t start = MicrosecondClock();
    for (;;) {
        const std::uint64_t elapsed = MicrosecondClock() - start;
        if (elapsed >= microseconds) return false;
        // A timer that ends a wait on a clock interrupt may end it early: the rest is waited again.
        if (WaitOnce(event, timer.Handle(), microseconds - elapsed) == WAIT_OBJECT_0) return true;
    }
}

}  // namespace platform::win32
