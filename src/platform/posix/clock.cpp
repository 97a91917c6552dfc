#include "platform/clock.h"

#include <time.h>

namespace platform {

std::uint32_t MillisecondClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const auto ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                    static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    return static_cast<std::uint32_t>(ms);  // wraps every 2^32 ms, as the multimedia clock does
}

std::uint64_t MicrosecondClock() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_nsec) / 1000u;
}

std::int32_t TickCount() {
    return static_cast<std::int32_t>(MillisecondClock());
}

void UtcCalendar(std::time_t seconds, std::tm& utc) { gmtime_r(&seconds, &utc); }

}  // namespace platform
