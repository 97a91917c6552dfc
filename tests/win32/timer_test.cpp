// The timer behind every timed wait of the Windows build: which one the
// system offers is chosen once, a raised period is always lowered again, and
// waits on it keep the wake event's rules.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <iostream>

#include "platform/sleep.h"
#include "platform/wake_event.h"
#include "platform/win32/timer_resolution.h"

namespace {

using platform::win32::TimerCalls;
using platform::win32::TimerKind;
using platform::win32::TimerName;
using platform::win32::TimerResolution;

// Counted stand-ins for the system calls.
int Created = 0;
int Begun = 0;
int Ended = 0;
UINT BeginAnswer = 0;

HANDLE CreateGranted() {
    ++Created;
    return CreateEventW(nullptr, FALSE, FALSE, nullptr);  // any handle will do: it is only closed
}
HANDLE CreateRefused() {
    ++Created;
    return nullptr;
}
UINT WINAPI CountedBegin(UINT period) {
    EXPECT_EQ(period, 1u);
    ++Begun;
    return BeginAnswer;
}
UINT WINAPI CountedEnd(UINT period) {
    EXPECT_EQ(period, 1u);
    ++Ended;
    return 0;
}

struct ChoiceCase {
    const char* name;
    TimerCalls calls;
    UINT beginAnswer;
    TimerKind chosen;
    int begun;  // timeBeginPeriod calls, each matched by one timeEndPeriod at the end
};

TEST(Win32Timer, TheFinestTimerOfferedIsChosenAndARaisedPeriodLoweredAgain) {
    const ChoiceCase cases[] = {
        {"high resolution granted", {&CreateGranted, &CountedBegin, &CountedEnd}, 0, TimerKind::HighResolution, 0},
        {"flag refused: 1 ms period", {&CreateRefused, &CountedBegin, &CountedEnd}, 0, TimerKind::MillisecondPeriod, 1},
        {"period refused", {&CreateRefused, &CountedBegin, &CountedEnd}, 97 /* TIMERR_NOCANDO */,
         TimerKind::SystemDefault, 1},
        {"no winmm", {&CreateRefused, nullptr, nullptr}, 0, TimerKind::SystemDefault, 0},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.name);
        Created = Begun = Ended = 0;
        BeginAnswer = c.beginAnswer;
        {
            const TimerResolution resolution(c.calls);
            EXPECT_EQ(resolution.Kind(), c.chosen);
            EXPECT_EQ(Created, 1);
            EXPECT_EQ(Begun, c.begun);
            EXPECT_EQ(Ended, 0);
        }
        // Lowered only when it was raised.
        EXPECT_EQ(Ended, c.chosen == TimerKind::MillisecondPeriod ? 1 : 0);
    }
}

// winmm's own functions, counted: where the fallback serves (here forced),
// the period it raises is lowered again when it ends.
UINT(WINAPI* RealBegin)(UINT) = nullptr;
UINT(WINAPI* RealEnd)(UINT) = nullptr;
UINT WINAPI CountedRealBegin(UINT period) {
    ++Begun;
    return RealBegin(period);
}
UINT WINAPI CountedRealEnd(UINT period) {
    ++Ended;
    return RealEnd(period);
}

TEST(Win32Timer, TheSystemsPeriodIsRaisedOnceAndLoweredOnce) {
    const TimerCalls system = platform::win32::SystemTimerCalls();
    ASSERT_NE(system.beginPeriod, nullptr) << "winmm.dll has no timeBeginPeriod";
    RealBegin = system.beginPeriod;
    RealEnd = system.endPeriod;
    Created = Begun = Ended = 0;
    {
        const TimerResolution resolution({&CreateRefused, &CountedRealBegin, &CountedRealEnd});
        EXPECT_EQ(resolution.Kind(), TimerKind::MillisecondPeriod);
        EXPECT_EQ(Begun, 1);
        EXPECT_EQ(Ended, 0);
    }
    EXPECT_EQ(Ended, Begun);
}

TEST(Win32Timer, TheProgramUsesTheChoiceOfTheSystem) {
    const TimerKind program = platform::win32::ProgramTimer();
    const TimerResolution fresh(platform::win32::SystemTimerCalls());
    EXPECT_EQ(program, fresh.Kind());
    EXPECT_EQ(platform::win32::ProgramTimer(), program);  // chosen once
    std::cout << "timer: " << TimerName(program) << std::endl;
    RecordProperty("timer", TimerName(program));
}

// The wake event's rules hold on the timer: a signal given before the wait is
// kept once, a wait that no one signals runs out.
TEST(Win32Timer, WaitsKeepTheWakeEventsRules) {
    platform::WakeEvent wake;
    EXPECT_FALSE(wake.Wait(0));
    EXPECT_FALSE(wake.Wait(2000));
    wake.Signal();
    wake.Signal();
    EXPECT_TRUE(wake.Wait(1000000));
    EXPECT_FALSE(wake.Wait(500));
    wake.Signal();
    EXPECT_TRUE(wake.Wait(0));
    platform::SleepMilliseconds(2);  // returns: the timer of a thread that waits on both fires alone too
    HANDLE thread = CreateThread(
        nullptr, 0,
        [](LPVOID) -> DWORD {
            platform::SleepMilliseconds(1);  // a thread's own timer, closed when it ends
            return 0;
        },
        nullptr, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
    CloseHandle(thread);
}

}  // namespace
