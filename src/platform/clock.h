#pragma once
#include <cstdint>
#include <ctime>

namespace platform {

// Milliseconds since an arbitrary start, as an unsigned 32-bit value that
// wraps to 0 after 2^32 ms (the multimedia clock's behaviour).
std::uint32_t MillisecondClock();

// Microseconds since an arbitrary start, monotonic, 64 bits (no wrap).
std::uint64_t MicrosecondClock();

// Milliseconds since system start, as the signed tick count used in traces.
std::int32_t TickCount();

// The UTC calendar time of `seconds` since 1970.
void UtcCalendar(std::time_t seconds, std::tm& utc);

}  // namespace platform
