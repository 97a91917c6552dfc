#include "platform/sleep.h"

namespace platform {

void SleepAtLeast(unsigned milliseconds, SleepFunction sleep, MicrosecondClockFunction clock) {
    const std::uint64_t length = static_cast<std::uint64_t>(milliseconds) * 1000u;
    const std::uint64_t start = clock();
    for (;;) {
        const std::uint64_t elapsed = clock() - start;
        if (elapsed >= length) return;
        // The rest in whole milliseconds, rounded up: never asked for less than is left.
        sleep(static_cast<unsigned>((length - elapsed + 999u) / 1000u));
    }
}

}  // namespace platform
