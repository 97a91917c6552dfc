#pragma once
#include <cstdint>

namespace platform {

// Suspends the calling thread for at least `milliseconds`.
void SleepMilliseconds(unsigned milliseconds);

using SleepFunction = void (*)(unsigned milliseconds);
using MicrosecondClockFunction = std::uint64_t (*)();

// A pause of at least `milliseconds` on `clock`, whatever `sleep` does: after
// each sleep the clock is read again and the rest is slept, so a primitive
// that returns early (a system timer that ends a short wait on its next
// interrupt) never shortens the pause.
void SleepAtLeast(unsigned milliseconds, SleepFunction sleep, MicrosecondClockFunction clock);

}  // namespace platform
