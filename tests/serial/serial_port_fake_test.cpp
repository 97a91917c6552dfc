// SerialPort's steps and fault paths over a scripted comm device.
#include <algorithm>
#include <atomic>
#include <climits>

#include "serial/interval_timer.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"

using namespace serial_test;
using platform::CommIo;

namespace {

std::atomic<std::uint32_t> FakeNow{0};
// Every clock reading moves time on by 10 ms: waits end by ticks, not by wall time.
std::uint32_t SteppingClock() { return FakeNow.fetch_add(10); }
std::uint32_t FrozenClock() { return 777; }

struct ClockScope {
    explicit ClockScope(IntervalTimer::ClockFunction clock) { IntervalTimer::SetTimeSource(clock); }
    ~ClockScope() { IntervalTimer::SetTimeSource(nullptr); }
};

struct FakePort {
    FakePort() {
        auto owned = std::make_unique<FakeCommDevice>();
        device = owned.get();
        port = std::make_unique<SerialPort>(std::move(owned));
    }
    FakeCommDevice* device;
    std::unique_ptr<SerialPort> port;
};


}  // namespace

TEST(SerialPortSteps, OpenAndCloseCallTheDeviceInOrder) {
    ClockScope clock(&FrozenClock);
    FakePort fake;
    ASSERT_EQ(fake.port->Open(2, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(fake.device->WaitForWaitCalls(1));
    EXPECT_EQ(fake.port->Close(), 1);
    const std::vector<std::string> expected = {
        "Open 2",
        "SetEventMask 1",
        "SetQueueSizes 1024 1024",
        "Purge 15",
        "SetTimeouts 4294967295 0 0 0 0",
        "GetLineSettings",
        "SetLineSettings",
        "SetEventMask 129",  // receive thread: EV_RXCHAR | EV_ERR
        // Close: control lines off, mask change that ends the wait
        "GetLineSettings",
        "SetControlLines 0 0",
        "SetEventMask 4",
        "ClearErrors status",  // the woken wait clears errors, posts nothing
        "Purge 8",             // the thread drops unread input as it ends
        "Close",
    };
    // The thread may be woken more than once on its way out.
    auto calls = fake.device->Calls();
    std::vector<std::string> trimmed;
    for (const auto& call : calls)
        if (trimmed.empty() || call != trimmed.back() || call != "ClearErrors status") trimmed.push_back(call);
    EXPECT_EQ(trimmed, expected);
}

TEST(SerialPortSteps, RaiseAndLowerSetOnlyTheControlLines) {
    FakePort fake;
    EXPECT_EQ(fake.port->RaiseControlLines(), 1);
    EXPECT_EQ(fake.port->LowerControlLines(), 1);
    EXPECT_EQ(fake.device->Calls(), (std::vector<std::string>{"GetLineSettings", "SetControlLines 1 1",
                                                               "GetLineSettings", "SetControlLines 0 0"}));
}

TEST(SerialPortSteps, RefusedSettingsGiveThePortBack) {
    FakePort fake;
    EXPECT_EQ(fake.port->Open(1, 9601, 'n', 8, 1.0f), 0);
    EXPECT_FALSE(fake.device->IsOpen());
    fake.device->setStateResult = 0;  // the port rejects valid settings
    EXPECT_EQ(fake.port->Open(1, 9600, 'n', 8, 1.0f), 0);
    EXPECT_FALSE(fake.device->IsOpen());
    EXPECT_EQ(fake.port->ReceiveThreadId.load(), 0u);
}

TEST(SerialPortSteps, OpenFailureStartsNothing) {
    FakePort fake;
    fake.device->openResult = platform::CommOpenResult::Busy;
    EXPECT_EQ(fake.port->Open(1, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(fake.port->ReceiveThreadId.load(), 0u);
    EXPECT_EQ(fake.device->Calls(), (std::vector<std::string>{"Open 1"}));
}

TEST(SerialPortWrite, ResultFollowsTheTransfer) {
    struct Case {
        const char* name;
        CommIo start;
        int pendingPolls;
        CommIo poll;
        std::uint32_t shortWrite;
        std::uint32_t failedAfter;  // bytes on the line before a failure at once
        int result;
        bool clearsErrors;
        int cut;  // PacketUnfinished afterwards: part of the packet may be on the line
    };
    const Case cases[] = {
        {"done at once", CommIo::Completed, 0, CommIo::Completed, 0, 0, 1, false, 0},
        {"done while polled", CommIo::Pending, 5, CommIo::Completed, 0, 0, 1, false, 0},
        {"short write", CommIo::Completed, 0, CommIo::Completed, 1, 0, 0, false, 1},
        {"write fails at once, nothing sent", CommIo::Failed, 0, CommIo::Completed, 0, 0, 0, false, 0},
        {"part sent, then the write fails", CommIo::Failed, 0, CommIo::Completed, 0, 1, 0, false, 1},
        {"write error while polled", CommIo::Pending, 2, CommIo::Failed, 0, 0, 0, true, 1},
        {"still pending past 250 ms", CommIo::Pending, INT_MAX, CommIo::Pending, 0, 0, 0, false, 1},
    };
    ClockScope clock(&SteppingClock);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePort fake;
        fake.device->startWriteResult = c.start;
        fake.device->pendingPolls = c.pendingPolls;
        fake.device->pollResult = c.poll;
        fake.device->shortWrite = c.shortWrite;
        fake.device->failedAfter = c.failedAfter;
        fake.port->TransmitQueue.Append(0x01);
        fake.port->TransmitQueue.Append(0x15);
        EXPECT_EQ(fake.port->Write(fake.port->TransmitQueue), c.result);
        EXPECT_EQ(fake.port->PacketUnfinished(), c.cut);
        EXPECT_EQ(fake.port->TransmitQueue.Count(), 0);
        ASSERT_EQ(fake.device->writes.size(), 1u);
        EXPECT_EQ(fake.device->writes[0], (std::vector<std::uint8_t>{0x01, 0x15}));
        const auto calls = fake.device->Calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "ClearErrors"), c.clearsErrors ? 1 : 0);
    }
}

TEST(SerialPortWrite, APendingWriteWaitsWithTheTimeLeftNotInAPollLoop) {
    ClockScope clock(&SteppingClock);
    FakePort fake;
    fake.device->startWriteResult = CommIo::Pending;
    fake.device->pendingPolls = INT_MAX;
    fake.port->TransmitQueue.Append(0x01);
    EXPECT_EQ(fake.port->Write(fake.port->TransmitQueue), 0);
    // Each wait is given what is left of the 250 ms, so a handful of
    // wake-ups cover the limit however fast the driver answers.
    const auto& limits = fake.device->waitLimits;
    ASSERT_FALSE(limits.empty());
    EXPECT_LE(limits.size(), 25u);
    EXPECT_LE(limits.front(), 250u);
    EXPECT_TRUE(std::is_sorted(limits.rbegin(), limits.rend()));
}

TEST(SerialPortWrite, APacketNotWholeStopsEveryLaterWrite) {
    ClockScope clock(&SteppingClock);
    FakePort fake;
    fake.device->startWriteResult = CommIo::Pending;
    fake.device->pendingPolls = INT_MAX;
    fake.port->TransmitQueue.Append(0x01);
    EXPECT_EQ(fake.port->Write(fake.port->TransmitQueue), 0);
    EXPECT_EQ(fake.port->PacketUnfinished(), 1);

    // The cut packet is neither cancelled nor followed: the next packet would
    // land in its middle.
    fake.device->startWriteResult = CommIo::Completed;
    fake.port->TransmitQueue.Append(0x02);
    EXPECT_EQ(fake.port->Write(fake.port->TransmitQueue), 0);
    EXPECT_EQ(fake.port->TransmitQueue.Count(), 0);
    EXPECT_EQ(fake.device->writes.size(), 1u);
    EXPECT_EQ(fake.device->cancels, 0);
}

TEST(SerialPortReceiveThread, FailedWaitsAreRetriedUntilClose) {
    ClockScope clock(&FrozenClock);
    DebugCapture debug;
    FakePort fake;
    fake.device->failedWaits = 50;
    ASSERT_EQ(fake.port->Open(1, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(fake.device->WaitForWaitCalls(51));  // 50 failures, then a blocking wait
    EXPECT_EQ(fake.port->Close(), 1);
    EXPECT_EQ(fake.port->ReceiveThreadId.load(), 0u);
    EXPECT_EQ(debug.Text(), "Port Opened\nPort Closed\n");
}

TEST(SerialPortReceiveThread, AThreadThatDoesNotEndIsReportedAndStillJoined) {
    ClockScope clock(&SteppingClock);
    DebugCapture debug;
    FakePort fake;
    ASSERT_EQ(fake.port->Open(1, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(fake.device->WaitForWaitCalls(1));
    // The wait ignores Close's mask changes until the last wake-up of the forced path.
    fake.device->SetIgnoredMaskChanges(INT_MAX);
    std::thread release([&] {
        // Once Close has reported the stuck thread, let the wait end.
        for (;;) {
            const auto calls = fake.device->Calls();
            if (std::count(calls.begin(), calls.end(), "SetEventMask 4") >= 2) break;
            std::this_thread::yield();
        }
        fake.device->SetIgnoredMaskChanges(0);
        fake.device->SetEventMask(0);
    });
    EXPECT_EQ(fake.port->Close(), 1);
    release.join();
    EXPECT_EQ(fake.port->ReceiveThreadId.load(), 0u);
#if defined(_WIN32)
    // The debugger takes each message as it stands.
    EXPECT_EQ(debug.Text(), "Port Opened\nTerminate ThreadThread abnormally terminated\nPort Closed\n");
#else
    // Standard error ends each message's line.
    EXPECT_EQ(debug.Text(), "Port Opened\nTerminate Thread\nThread abnormally terminated\nPort Closed\n");
#endif
}

// A driver whose wait no mask change ends: at its limit Close cancels the
// wait, so it returns on its own, within its two limits of its clock.
TEST(SerialPortReceiveThread, AWaitThatNeverEndsIsCancelledAtTheLimit) {
    ClockScope clock(&SteppingClock);
    DebugCapture debug;
    FakePort fake;
    ASSERT_EQ(fake.port->Open(1, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(fake.device->WaitForWaitCalls(1));
    fake.device->SetIgnoredMaskChanges(INT_MAX);
    const std::uint32_t began = FakeNow.load();
    EXPECT_EQ(fake.port->Close(), 1);
    const std::uint32_t took = FakeNow.load() - began;
    EXPECT_GE(took, 1000u);
    EXPECT_LE(took, 2000u + 3 * 10u);  // a reading or two past the limits
    EXPECT_EQ(fake.port->ReceiveThreadId.load(), 0u);
    const auto calls = fake.device->Calls();
    const auto cancel = std::find(calls.begin(), calls.end(), "CancelWait");
    ASSERT_NE(cancel, calls.end());
    // Cancelled after the last mask change and before the device closed.
    EXPECT_EQ(std::count(calls.begin(), cancel, "SetEventMask 4"), 2);
    EXPECT_EQ(std::count(cancel, calls.end(), "SetEventMask 4"), 0);
    EXPECT_NE(std::find(cancel, calls.end(), "Close"), calls.end());
#if defined(_WIN32)
    EXPECT_EQ(debug.Text(), "Port Opened\nTerminate ThreadThread abnormally terminated\nPort Closed\n");
#else
    EXPECT_EQ(debug.Text(), "Port Opened\nTerminate Thread\nThread abnormally terminated\nPort Closed\n");
#endif
}

TEST(SerialPortSteps, AnOpenPortIsNotOpenedOver) {
    ClockScope clock(&FrozenClock);
    FakePort fake;
    ASSERT_EQ(fake.port->Open(1, 115200, 'n', 8, 1.0f), 1);
    EXPECT_EQ(fake.port->Open(2, 115200, 'n', 8, 1.0f), 0);
    EXPECT_EQ(fake.port->PortNumber.load(), 1);
    EXPECT_TRUE(fake.device->IsOpen());
    // With the clock frozen Close has no time limit: it closes once the
    // receive thread is in its wait, where the mask change reaches it.
    ASSERT_TRUE(fake.device->WaitForWaitCalls(1));
    fake.port->Close();
    EXPECT_EQ(fake.port->Open(2, 115200, 'n', 8, 1.0f), 1);
    ASSERT_TRUE(fake.device->WaitForWaitCalls(2));
    fake.port->Close();
}
