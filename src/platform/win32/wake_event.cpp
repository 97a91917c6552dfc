#include "platform/wake_event.h"

#include <windows.h>

#include "timer_resolution.h"

namespace platform {

// An auto-reset event: one wait takes one signal, and signals given before
// the wait collapse into one.
WakeEvent::WakeEvent() : handle_(reinterpret_cast<std::intptr_t>(CreateEventW(nullptr, FALSE, FALSE, nullptr))) {}

WakeEvent::~WakeEvent() {
    if (handle_ != 0) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

void WakeEvent::Signal() {
    if (handle_ != 0) SetEvent(reinterpret_cast<HANDLE>(handle_));
}

bool WakeEvent::Wait(unsigned microseconds) {
    // On the program's finest timer, and never short (without an event, a plain timed wait).
    return win32::WaitAtLeast(reinterpret_cast<HANDLE>(handle_), microseconds);
}

bool WaitForWake(WakeEvent& wake, unsigned microseconds) { return wake.Wait(microseconds); }

}  // namespace platform
