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

// Stop requests that set a flag at once, for a program with no window:
// `exitIfStuck` if it has not ended in the bounded time after.
class FlaggedStopRequests {
public:
    FlaggedStopRequests(unsigned message, int exitIfStuck) : requests_(message, SetupFor(exitIfStuck, flag_)) {}
    const std::atomic<bool>& Stopped() const { return flag_.Stopped; }
    bool Requested() const { return requests_.Requested(); }

private:
    static platform::StopRequests::Setup SetupFor(int exitIfStuck, StopFlag& flag) {
        platform::StopRequests::Setup setup;
        setup.exitIfStuck = exitIfStuck;
        setup.halt = &flag;
        return setup;
    }
    StopFlag flag_;  // before requests_: it outlives them
    platform::StopRequests requests_;
};
