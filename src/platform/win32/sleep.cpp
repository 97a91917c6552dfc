/*
 * Sleeps through WaitAtLeast, widening the milliseconds to 64 bits before multiplying by 1000.
 */
#include "platform/sleep.h"

#include "timer_resolution.h"

namespace platform {

void SleepMilliseconds(unsigned milliseconds) {
    win32::WaitAtLeast(nullptr, static_cast<std::uint64_t>(milliseconds) * 1000u);
}

}  // namespace platform
