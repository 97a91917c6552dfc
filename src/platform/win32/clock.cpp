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

std::int32_t TickCount() {
    return static_cast<std::int32_t>(GetTickCount());
}

}  // namespace platform
