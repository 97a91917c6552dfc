// WM_DATA_ARRIVED as the window thread serves it: an arrival posted by the
// port of an earlier run, served only after the next run has begun, is not
// data of the new run; arrivals of the run's own opens are, even when served
// after their port closed.
#include <memory>
#include <vector>

#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "platform/window_messages.h"
#include "serial/serial_test_support.h"

using namespace serial_test;

namespace {

// Keeps what the receive thread posts instead of serving it, so the test
// decides when the window thread gets to it.
class HeldMessages : public platform::MessageTarget {
public:
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        std::lock_guard<std::mutex> guard(lock_);
        if (message == WM_DATA_ARRIVED) posts_.push_back({wparam, lparam});
        changed_.notify_all();
    }
    // The first arrival posted, once there is one.
    bool WaitForArrival(std::uintptr_t& wparam, std::intptr_t& lparam) {
        std::unique_lock<std::mutex> guard(lock_);
        if (!changed_.wait_for(guard, LongWait, [&] { return !posts_.empty(); })) return false;
        wparam = posts_.front().first;
        lparam = posts_.front().second;
        posts_.clear();
        return true;
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    std::vector<std::pair<std::uintptr_t, std::intptr_t>> posts_;
};

// One arrival on the open port: the message the receive thread posted for it.
void ArrivalOnOpenPort(Pty& pty, HeldMessages& window, std::uintptr_t& wparam, std::intptr_t& lparam) {
    pty.Send({0x02, 0x6F, 0x03});
    ASSERT_TRUE(window.WaitForArrival(wparam, lparam));
}

}  // namespace

TEST(DataArrival, AnArrivalOfAnEarlierRunsPortDoesNotCountForTheNextRun) {
    Pty pty;
    SilentHost host;
    HeldMessages window;
    auto run = std::make_unique<UpdateRun>(host);
    run->Link.SetOwnerWindow(&window);

    // The first run's port: its arrival is posted, the run ends, the port closes.
    run->BeginRun();
    ASSERT_EQ(run->Link.Open(1, 115200), 1);
    std::uintptr_t late = 0;
    std::intptr_t lateL = 0;
    ArrivalOnOpenPort(pty, window, late, lateL);
    run->Link.Close();
    run->KeepRunning = 0;
    run->DownloadInProgress = 0;

    // The next run begins before the window thread serves the old message.
    run->BeginRun();
    EXPECT_EQ(run->OnReceive(late, lateL), 1);
    EXPECT_EQ(run->DataReceived, 0) << "a silent appliance would be taken for an invalid product";

    // The new run's own arrival counts, also when served after its port closed.
    ASSERT_EQ(run->Link.Open(1, 115200), 1);
    std::uintptr_t own = 0;
    std::intptr_t ownL = 0;
    ArrivalOnOpenPort(pty, window, own, ownL);
    run->Link.Close();
    EXPECT_EQ(run->OnReceive(late, lateL), 1);
    EXPECT_EQ(run->DataReceived, 0);
    EXPECT_EQ(run->OnReceive(own, ownL), 1);
    EXPECT_EQ(run->DataReceived, 1);
    run->KeepRunning = 0;
    run->DownloadInProgress = 0;
}
