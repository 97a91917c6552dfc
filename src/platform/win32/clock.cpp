#include "platform/clock.h"

#include <windows.h>

namespace platform {

namespace {

using TimeFunction = DWORD(WINAPI*)();

// timeGetTime is looked up in winmm.dll rather than linked; where the library
// or the function is missing, GetTickCount serves: both count milliseconds
// since start-up in 32 bits and wrap the same way. Looked up once for the
// whole program (a function-local static is initialised thread-safely); the
// library stays loaded until the process ends.
TimeFunction LookUpTimeSource() {
    if (HMODULE library = LoadLibraryA("winmm.dll")) {
        if (FARPROC found = GetProcAddress(library, "timeGetTime")) {
            return reinterpret_cast<TimeFunction>(reinterpret_cast<void*>(found));
        }
        FreeLibrary(library);
    }
    return &GetTickCount;
}

}  // namespace

std::uint32_t MillisecondClock() {
    static const TimeFunction timeSource = LookUpTimeSource();
    return static_cast<std::uint32_t>(timeSource());
}

std::uint64_t MicrosecondClock() {
    static const LONGLONG frequency = [] {
        LARGE_INTEGER f{};
        QueryPerformanceFrequency(&f);
        return f.QuadPart > 0 ? f.QuadPart : 1;
    }();
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    const auto ticks = static_cast<unsigned long long>(now.QuadPart);
    const auto f = static_cast<unsigned long long>(frequency);
    return ticks / f * 1000000ull + ticks % f * 1000000ull / f;
}

std::int32_t TickCount() {
    return static_cast<std::int32_t>(GetTickCount());
}

void UtcCalendar(std::time_t seconds, std::tm& utc) { gmtime_s(&utc, &seconds); }

}  // namespace platform
