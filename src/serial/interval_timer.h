#pragma once
#include <cstdint>

// A polled millisecond time-out over a 32-bit clock that wraps after 2^32 ms.
// It has no thread or callback: callers ask Expired() as often as they like.
class IntervalTimer {
public:
    using ClockFunction = std::uint32_t (*)();

    IntervalTimer();
    explicit IntervalTimer(unsigned milliseconds);
    ~IntervalTimer() = default;

    void Start(unsigned milliseconds);
    int Expired();
    void Reset();

    // Replaces the program-wide clock (tests drive time with it); nullptr
    // restores the platform's millisecond clock.
    static void SetTimeSource(ClockFunction clock);
    static std::uint32_t Now();
    // The same time base in microseconds: the platform's microsecond clock, or
    // a replaced clock's milliseconds times 1000, so that both always agree.
    static std::uint64_t NowMicroseconds();

    std::uint32_t StartTime = 0;
    std::uint32_t Deadline = 0;
    int Armed = 0;
    int HasExpired = 0;
    int WrapPending = 0;
};
