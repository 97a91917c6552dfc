#pragma once
#include <atomic>

#include "platform/stop_requests.h"

// Set on the stop request's own thread, so whatever waits on the appliance
// (identification, a --verify after the window has gone) ends at once.
class StopFlag final : public platform::StopHalt {
public:
    void HaltNow() override { Stopped = true; }
    std::atomic<bool> Stopped{false};
};
