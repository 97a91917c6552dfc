/*
 * Runs IntervalTimer against a fake 32-bit clock, so that deadlines and the wrap of the counter
 * are reached without waiting. The fixture installs the fake before each of its tests and takes it
 * out afterwards, and At sets the time that the next Start or Expired reads. A started timer stays
 * expired once its deadline is seen to pass, until Start or Reset. The last test uses the platform
 * clock instead.
 */
#include "serial/interval_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>

namespace {

std::atomic<std::uint32_t> FakeNow{0};
std::uint32_t FakeClock() { return FakeNow.load(); }

class IntervalTimerTest : public testing::Test {
protected:
    void SetUp() override {
        FakeNow = 0;
        IntervalTimer::SetTimeSource(&FakeClock);
    }
    // The time source is shared by all timers, so a fake left in place would freeze the clock for
    // later tests.
    void TearDown() override { IntervalTimer::SetTimeSource(nullptr); }
    static void At(std::uint32_t now) { FakeNow = now; }
};

TEST_F(IntervalTimerTest, ZeroTimeOutExpiresAtOnce) {
    At(12345);
    IntervalTimer timer;
    timer.Start(0);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, TimerWithoutTimeOutNeverExpires) {
    IntervalTimer timer;
    for (std::uint32_t now : {0u, 1u, 250u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0u, 5000u}) {
        At(now);
        EXPECT_EQ(timer.Expired(), 0) << now;
    }
    EXPECT_EQ(timer.Armed, 0);
}

TEST_F(IntervalTimerTest, ExpiresAtTheDeadlineAndStaysExpired) {
    At(1000);
    IntervalTimer timer;
    timer.Start(250);
    At(1249);
    EXPECT_EQ(timer.Expired(), 0);
    At(1250);
    EXPECT_EQ(timer.Expired(), 1);
    // Expiry is latched: 1000 and 0 lie before the deadline of 1250, yet the answer stays 1.
    for (std::uint32_t now : {1251u, 1000u, 0u, 0xFFFFFFFFu}) {
        At(now);
        EXPECT_EQ(timer.Expired(), 1) << now;
    }
}

TEST_F(IntervalTimerTest, ConstructionWithTimeOutStartsIt) {
    At(40);
    IntervalTimer timer(10);
    EXPECT_EQ(timer.Armed, 1);
    EXPECT_EQ(timer.Expired(), 0);
    At(50);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, DeadlinePastTheWrapWaitsForTheClockToWrap) {
    At(0xFFFFFF00u);
    IntervalTimer timer(0x200);
    // 0xFFFFFF00 + 0x200 overflows to 0x100. WrapPending records that the deadline lies beyond the
    // wrap; without it, 0xFFFFFFF0 would already compare as past 0x100.
    EXPECT_EQ(timer.Deadline, 0x100u);
    EXPECT_EQ(timer.WrapPending, 1);
    At(0xFFFFFFF0u);
    EXPECT_EQ(timer.Expired(), 0);
    EXPECT_EQ(timer.WrapPending, 1);
    At(0x50);
    EXPECT_EQ(timer.Expired(), 0);
    // The poll at 0x50 noticed the wrap and cleared the flag, so Expired changes state as well as
    // reporting it.
    EXPECT_EQ(timer.WrapPending, 0);
    At(0xFF);
    EXPECT_EQ(timer.Expired(), 0);
    At(0x100);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, DeadlineBeforeTheWrapIsNotMissedWhenTheClockWrapsFirst) {
    At(0xFFFFFF00u);
    IntervalTimer timer(0x50);
    EXPECT_EQ(timer.Deadline, 0xFFFFFF50u);
    EXPECT_EQ(timer.WrapPending, 0);
    At(0xFFFFFF4Fu);
    EXPECT_EQ(timer.Expired(), 0);
    At(0x10);  // the next poll comes only after the clock has wrapped
    // 0x10 is numerically below 0xFFFFFF50, so a bare comparison would keep waiting for almost a
    // whole further lap.
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, DeadlineBeforeTheWrapFirstPolledAfterIt) {
    At(0xFFFFFFF0u);
    IntervalTimer timer(0x0F);  // deadline 0xFFFFFFFF, the last value before the wrap
    EXPECT_EQ(timer.WrapPending, 0);
    At(0);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, RestartMeasuresFromTheNewStart) {
    At(100);
    IntervalTimer timer(50);
    At(140);
    // The deadline moves from 150 to 190, which is why the poll at 150 finds nothing.
    timer.Start(50);  // restart while running
    At(150);
    EXPECT_EQ(timer.Expired(), 0);
    At(190);
    EXPECT_EQ(timer.Expired(), 1);
    timer.Start(20);  // restart once expired
    EXPECT_EQ(timer.Expired(), 0);
    At(209);
    EXPECT_EQ(timer.Expired(), 0);
    At(210);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, RestartClearsAPendingWrap) {
    At(0xFFFFFF00u);
    IntervalTimer timer(0x200);
    At(0x10);
    // No poll has seen the wrap yet, so Start itself must drop the flag, or the deadline of 0x15
    // would wait for another wrap.
    timer.Start(5);
    EXPECT_EQ(timer.WrapPending, 0);
    At(0x15);
    EXPECT_EQ(timer.Expired(), 1);
}

TEST_F(IntervalTimerTest, ResetMakesAnExpiredTimerIdle) {
    At(0);
    IntervalTimer timer(0);
    EXPECT_EQ(timer.Expired(), 1);
    timer.Reset();
    EXPECT_EQ(timer.Armed, 0);
    EXPECT_EQ(timer.HasExpired, 0);
    EXPECT_EQ(timer.WrapPending, 0);
    At(1000000);
    EXPECT_EQ(timer.Expired(), 0);
}

TEST(IntervalTimer, PlatformClockIsTheDefault) {
    IntervalTimer::SetTimeSource(nullptr);
    IntervalTimer timer(0xFFFFFFFFu);  // a time-out far beyond any run of the test
    EXPECT_EQ(timer.Armed, 1);
    IntervalTimer zero(0);
    EXPECT_EQ(zero.Expired(), 1);
}

}  // namespace
