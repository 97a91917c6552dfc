// Pauses and tick counts on sleep primitives that do not keep their word: one
// that returns early, one that ends on the next clock interrupt whatever was
// asked, one that rounds every wait up to the 15.625 ms interrupt of a Windows
// PC at its default resolution. Time is a virtual clock that only the
// primitives move, so every figure is exact.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>

#include <gtest/gtest.h>

#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "platform/sleep.h"
#include "serial/interval_timer.h"

namespace {

constexpr std::uint64_t InterruptUs = 15625;  // the default clock interrupt of Windows

std::atomic<std::uint64_t> NowUs{0};
std::atomic<int> SleepCalls{0};

std::uint64_t VirtualMicroseconds() { return NowUs.load(); }
std::uint32_t VirtualMilliseconds() { return static_cast<std::uint32_t>(NowUs.load() / 1000u); }

std::uint64_t NextInterruptAtOrAfter(std::uint64_t us) { return (us + InterruptUs - 1) / InterruptUs * InterruptUs; }

// How far one wait of `asked` microseconds moves the clock.
using Advance = void (*)(std::uint64_t asked);

void ReturnsAfterAThird(std::uint64_t asked) { NowUs += std::max<std::uint64_t>(1, asked / 3); }
// A short wait may end before its length: on the interrupt that comes first.
void EndsOnTheNextInterrupt(std::uint64_t) { NowUs = NextInterruptAtOrAfter(NowUs.load() + 1); }
void RoundsUpToAnInterrupt(std::uint64_t asked) { NowUs = NextInterruptAtOrAfter(NowUs.load() + asked); }

struct Primitive {
    const char* name;
    Advance advance;
};

const Primitive Primitives[] = {
    {"returns after a third", &ReturnsAfterAThird},
    {"ends on the next interrupt", &EndsOnTheNextInterrupt},
    {"rounds up to 15.625 ms", &RoundsUpToAnInterrupt},
};

Advance CurrentAdvance = nullptr;

void VirtualSleep(unsigned milliseconds) {
    ++SleepCalls;
    CurrentAdvance(static_cast<std::uint64_t>(milliseconds) * 1000u);
}

bool VirtualWait(platform::WakeEvent&, unsigned microseconds) {
    CurrentAdvance(microseconds);
    return false;
}

// Bytes (noise) end every wait after a millisecond: they must not count as time.
bool WokenEveryMillisecond(platform::WakeEvent&, unsigned microseconds) {
    NowUs += std::min<std::uint64_t>(1000, microseconds);
    return true;
}

// The start of the clock against the interrupts: on one, just after one, just before the next.
const std::uint64_t Phases[] = {1000000 * InterruptUs, 1000000 * InterruptUs + 1000, 1000000 * InterruptUs + 15000};

// The run's named pauses: before every block reply, around a resend's flush,
// in identification, after an image.
const unsigned PauseLengths[] = {2, 60, 100, 200};

TEST(PauseOnAPrimitiveThatMisbehaves, EveryPauseLastsAtLeastItsLength) {
    for (const Primitive& primitive : Primitives) {
        CurrentAdvance = primitive.advance;
        for (const std::uint64_t phase : Phases) {
            for (const unsigned length : PauseLengths) {
                SCOPED_TRACE(testing::Message() << primitive.name << ", " << length << " ms at phase " << phase % InterruptUs);
                NowUs = phase;
                SleepCalls = 0;
                platform::SleepAtLeast(length, &VirtualSleep, &VirtualMicroseconds);
                const std::uint64_t took = NowUs.load() - phase;
                EXPECT_GE(took, length * 1000u);
                // The rest is slept, not more: never a whole interrupt beyond what a
                // primitive that keeps its word would have taken.
                EXPECT_LT(took, length * 1000u + InterruptUs + 1000u);
                if (primitive.advance == &RoundsUpToAnInterrupt) {
                    EXPECT_EQ(SleepCalls.load(), 1);
                }
            }
        }
    }
}

TEST(PauseOnAPrimitiveThatMisbehaves, ZeroLengthDoesNotSleep) {
    CurrentAdvance = &ReturnsAfterAThird;
    NowUs = Phases[0];
    SleepCalls = 0;
    platform::SleepAtLeast(0, &VirtualSleep, &VirtualMicroseconds);
    EXPECT_EQ(SleepCalls.load(), 0);
}

struct VirtualTime {
    VirtualTime() { IntervalTimer::SetTimeSource(&VirtualMilliseconds); }
    ~VirtualTime() { IntervalTimer::SetTimeSource(nullptr); }
};

// Counts `ticks` after one counted tick has set the start; what it took on the clock, in ms.
std::uint32_t TicksTake(UpdateRun& run, int ticks) {
    run.Timeout = ticks + 1;
    while (run.Timeout.load() == ticks + 1) run.Tick();  // counting a tick starts the next one
    const std::uint32_t start = VirtualMilliseconds();
    while (run.Timeout.load() != 0) run.Tick();
    return VirtualMilliseconds() - start;
}

// Identification's interval, a wait after an image, the graphics give-up.
const int TickCounts[] = {1, 50, 200, 1000};

TEST(TicksOnAPrimitiveThatMisbehaves, NTicksLastAtLeastSixMillisecondsEach) {
    const VirtualTime time;
    SilentHost host;
    const auto owned = std::make_unique<UpdateRun>(host);
    UpdateRun& run = *owned;
    NowUs = Phases[1];
    for (const Primitive& primitive : Primitives) {
        CurrentAdvance = primitive.advance;
        run.WaitForWake = &VirtualWait;
        for (const int ticks : TickCounts) {
            SCOPED_TRACE(testing::Message() << primitive.name << ", " << ticks << " ticks");
            EXPECT_GE(TicksTake(run, ticks), static_cast<std::uint32_t>(6 * ticks));
        }
    }
    run.WaitForWake = &WokenEveryMillisecond;
    for (const int ticks : TickCounts) {
        SCOPED_TRACE(testing::Message() << "woken every ms, " << ticks << " ticks");
        EXPECT_GE(TicksTake(run, ticks), static_cast<std::uint32_t>(6 * ticks));
    }
}

}  // namespace
