#pragma once
#include <windows.h>

#include <cstdint>

namespace platform::win32 {

// Which timer ends the program's timed waits.
enum class TimerKind {
    HighResolution,     // a high-resolution waitable timer per waiting thread
    MillisecondPeriod,  // timeBeginPeriod(1) for the life of the program
    SystemDefault,      // the clock interrupt as the system set it (15.625 ms by default)
};

// "high resolution", "1 ms period", "system default".
const char* TimerName(TimerKind kind);

// The system calls the choice rests on; tests give their own.
struct TimerCalls {
    HANDLE (*createHighResolutionTimer)();  // nullptr where the system refuses the flag
    UINT(WINAPI* beginPeriod)(UINT);         // timeBeginPeriod; nullptr when winmm has none
    UINT(WINAPI* endPeriod)(UINT);           // timeEndPeriod
};

// winmm's functions looked up (as timeGetTime is), and CreateWaitableTimerExW.
TimerCalls SystemTimerCalls();

// The finest timer the calls offer, held for the object's life: a 1 ms
// period that was raised is lowered again when it goes.
class TimerResolution {
public:
    explicit TimerResolution(const TimerCalls& calls);
    ~TimerResolution();
    TimerResolution(const TimerResolution&) = delete;
    TimerResolution& operator=(const TimerResolution&) = delete;

    TimerKind Kind() const { return kind_; }

private:
    TimerCalls calls_;
    TimerKind kind_ = TimerKind::SystemDefault;
};

// The program's timer, chosen at its first timed wait (the debug output says
// which, once) and kept until the program ends.
TimerKind ProgramTimer();

// Waits until `event` (nullptr: none) is signalled or at least `microseconds`
// have passed on the microsecond clock. True when signalled.
bool WaitAtLeast(HANDLE event, std::uint64_t microseconds);

}  // namespace platform::win32
