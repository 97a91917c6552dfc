#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "serial/interval_timer.h"

namespace {

std::atomic<std::uint32_t> FakeA{1000};
std::atomic<std::uint32_t> FakeB{0xFFFFFF00u};
std::uint32_t ClockA() { return FakeA.fetch_add(1); }
std::uint32_t ClockB() { return FakeB.fetch_add(1); }

// Timers are built on the window thread and on the worker thread at once;
// the program-wide clock must be usable from both without a race, even while
// it is being replaced.
TEST(IntervalTimerThreaded, ConcurrentConstructionSharesOneClockSafely) {
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 20000; ++i) {
                IntervalTimer idle;
                IntervalTimer zero(0);
                IntervalTimer started(10);
                if (idle.Expired() != 0 || zero.Expired() != 1 || started.Armed != 1) wrong.fetch_add(1);
            }
        });
    }
    std::thread switcher([&] {
        for (int i = 0; !stop.load(); ++i) IntervalTimer::SetTimeSource(i % 3 == 0 ? nullptr : (i % 3 == 1 ? &ClockA : &ClockB));
    });
    for (std::thread& thread : threads) thread.join();
    stop = true;
    switcher.join();
    IntervalTimer::SetTimeSource(nullptr);
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
