#include "platform/wake_event.h"

#include <windows.h>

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
    // The system waits in milliseconds: rounded up, so a wait is never short.
    const DWORD milliseconds = static_cast<DWORD>((microseconds + 999u) / 1000u);
    if (handle_ == 0) {
        ::Sleep(milliseconds);
        return false;
    }
    return WaitForSingleObject(reinterpret_cast<HANDLE>(handle_), milliseconds) == WAIT_OBJECT_0;
}

bool WaitForWake(WakeEvent& wake, unsigned microseconds) { return wake.Wait(microseconds); }

}  // namespace platform
