#pragma once
#include <cstdint>

namespace platform {

// A wake-up for one waiting thread: any thread may signal it; a signal given
// while no one waits is kept, once, for the next wait (several signals before
// a wait wake it once). Made once per owner; waiting and signalling never allocate.
class WakeEvent {
public:
    WakeEvent();
    ~WakeEvent();
    WakeEvent(const WakeEvent&) = delete;
    WakeEvent& operator=(const WakeEvent&) = delete;

    void Signal();
    // Waits until signalled or `microseconds` have passed (a backend with a
    // coarser timer rounds up, never down). True when signalled; the signal is used up.
    bool Wait(unsigned microseconds);

private:
    std::intptr_t handle_;
};

// The run's default wait: `wake.Wait(microseconds)`.
bool WaitForWake(WakeEvent& wake, unsigned microseconds);

}  // namespace platform
