#include "serial/interval_timer.h"

#include <atomic>

#include "platform/clock.h"

namespace {

// The program-wide time source. A constant-initialised atomic, so concurrent
// constructions on any thread see it set up without a race.
std::atomic<IntervalTimer::ClockFunction> TimeSource{&platform::MillisecondClock};

}  // namespace

void IntervalTimer::SetTimeSource(ClockFunction clock) {
    TimeSource.store(clock ? clock : &platform::MillisecondClock);
}

std::uint32_t IntervalTimer::Now() {
    return TimeSource.load(std::memory_order_relaxed)();
}

std::uint64_t IntervalTimer::NowMicroseconds() {
    const ClockFunction clock = TimeSource.load(std::memory_order_relaxed);
    if (clock == &platform::MillisecondClock) return platform::MicrosecondClock();
    return static_cast<std::uint64_t>(clock()) * 1000u;
}

IntervalTimer::IntervalTimer() { Reset(); }

IntervalTimer::IntervalTimer(unsigned milliseconds) { Start(milliseconds); }

void IntervalTimer::Start(unsigned milliseconds) {
    const std::uint32_t now = Now();
    StartTime = now;
    Deadline = now + milliseconds;
    WrapPending = Deadline < StartTime ? 1 : 0;
    Armed = 1;
    HasExpired = 0;
}

int IntervalTimer::Expired() {
    if (!Armed) return 0;
    const std::uint32_t now = Now();
    if (WrapPending) {
        if (now >= StartTime) return 0;
        WrapPending = 0;
    }
    // Elapsed time against the time-out, both modulo 2^32: the same answer as
    // comparing with Deadline, except that a deadline that did not wrap is not
    // missed when the clock itself wraps before the next poll.
    if (now - StartTime >= Deadline - StartTime) HasExpired = 1;
    return HasExpired;
}

void IntervalTimer::Reset() {
    Armed = 0;
    HasExpired = 0;
    WrapPending = 0;
}
