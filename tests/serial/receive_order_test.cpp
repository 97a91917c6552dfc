// The order of received bytes when two threads read one port, on a scripted
// device: a reader is held up right after its read, before its bytes are
// queued, while the other reader reads what arrived meanwhile.
//
// The hold sits in the next mutex lock the held reader makes after its read
// (the test links with --wrap=pthread_mutex_lock), which is where a thread
// can be preempted on its way from the device to the queue.
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "serial/interval_timer.h"
#include "serial/serial_port.h"
#include "serial_test_support.h"

extern "C" int __real_pthread_mutex_lock(pthread_mutex_t* mutex);

namespace {

using namespace serial_test;

// Set on the reader's own thread after its read; taken by its next lock.
thread_local void (*HoldBeforeNextLock)() = nullptr;

}  // namespace

extern "C" int __wrap_pthread_mutex_lock(pthread_mutex_t* mutex) {
    if (void (*hold)() = HoldBeforeNextLock) {
        HoldBeforeNextLock = nullptr;
        hold();
    }
    return __real_pthread_mutex_lock(mutex);
}

namespace {

std::uint32_t FrozenClock() { return 5000; }

// Hands out what has arrived; the first read that gets bytes is held.
class HoldingDevice : public FakeCommDevice {
public:
    void (*hold)() = nullptr;
    platform::CommIo StartRead(platform::CommTransfer& record, std::uint8_t* buffer, std::uint32_t count,
                               std::uint32_t* read) override {
        const platform::CommIo result = FakeCommDevice::StartRead(record, buffer, count, read);
        if (*read != 0 && hold != nullptr) {
            HoldBeforeNextLock = hold;
            hold = nullptr;
        }
        return result;
    }
};

// The second reader: reads once when told, then says so.
struct SecondReader {
    std::mutex lock;
    std::condition_variable changed;
    bool go = false;
    bool done = false;
    bool held = false;  // the hold ran: the lock wrap is in effect
};
SecondReader* Second = nullptr;
HoldingDevice* Device = nullptr;

// The held reader, with its bytes in hand: more bytes arrive and the other
// reader is let go; the hold ends once that reader is done, or after a
// pause long enough for it to be done unless it must wait for this one.
void HoldFirstReader() {
    Device->Arrive({0x00, 0x05});
    std::unique_lock<std::mutex> guard(Second->lock);
    Second->held = true;
    Second->go = true;
    Second->changed.notify_all();
    Second->changed.wait_for(guard, std::chrono::milliseconds(200), [] { return Second->done; });
}

struct Fixture {
    Fixture() {
        IntervalTimer::SetTimeSource(&FrozenClock);
        auto owned = std::make_unique<HoldingDevice>();
        device = owned.get();
        port = std::make_unique<SerialPort>(std::move(owned));
        Device = device;
        Second = &second;
    }
    ~Fixture() {
        // Close bounds its wait for the receive thread on this clock: a frozen
        // one would leave it waiting for ever on a thread that missed its wake.
        IntervalTimer::SetTimeSource(nullptr);
        port->Close();
        Device = nullptr;
        Second = nullptr;
        IntervalTimer::SetTimeSource(nullptr);
    }
    std::vector<std::uint8_t> Queued() {
        ByteQueue packets;
        port->MoveReceivedBytes(packets);
        std::vector<std::uint8_t> bytes;
        while (packets.Count() != 0) bytes.push_back(packets.Take());
        return bytes;
    }
    HoldingDevice* device;
    std::unique_ptr<SerialPort> port;
    SecondReader second;
};

}  // namespace

// A block request 03 13 00 05 that arrives in two parts, each read by another
// thread: queued 00 05 03 13 it would read as a reply of length 0.
TEST(ReceiveOrder, AReaderHeldBetweenItsReadAndItsAppendStillQueuesFirst) {
    struct Case {
        const char* name;
        bool windowFirst;  // which thread's read is held
    };
    for (const Case& c : {Case{"window thread held", true}, Case{"worker held", false}}) {
        SCOPED_TRACE(c.name);
        Fixture fixture;
        ASSERT_EQ(fixture.port->Open(1, 115200, 'n', 8, 1.0f), 1);
        fixture.device->Arrive({0x03, 0x13});
        fixture.device->hold = &HoldFirstReader;
        SerialPort& port = *fixture.port;
        std::thread second([&] {
            {
                std::unique_lock<std::mutex> guard(fixture.second.lock);
                fixture.second.changed.wait(guard, [&] { return fixture.second.go; });
            }
            if (c.windowFirst) port.ReadForWorker();
            else port.Read();
            std::lock_guard<std::mutex> guard(fixture.second.lock);
            fixture.second.done = true;
            fixture.second.changed.notify_all();
        });
        if (c.windowFirst) port.Read();
        else port.ReadForWorker();
        {
            // Without the hold the second reader would wait for ever.
            std::lock_guard<std::mutex> guard(fixture.second.lock);
            fixture.second.go = true;
            fixture.second.changed.notify_all();
        }
        second.join();
        ASSERT_TRUE(fixture.second.held) << "the reader was never held: the lock wrap is not in effect";
        EXPECT_EQ(fixture.Queued(), (std::vector<std::uint8_t>{0x03, 0x13, 0x00, 0x05}));
    }
}

// While a worker reads the port, the window thread's read leaves the device
// alone: every arrival is read once, by the worker.
TEST(ReceiveOrder, WhileTheWorkerReadsTheWindowReadsNothing) {
    Fixture fixture;
    SerialPort& port = *fixture.port;
    ASSERT_EQ(port.Open(1, 115200, 'n', 8, 1.0f), 1);
    port.SetWorkerReads(true);
    fixture.device->Arrive({0x03, 0x13, 0x00, 0x05});
    const int readsBefore = fixture.device->Reads();
    EXPECT_EQ(port.Read(), 1);
    EXPECT_EQ(fixture.device->Reads(), readsBefore);
    EXPECT_TRUE(fixture.Queued().empty());
    EXPECT_EQ(port.ReadForWorker(), 1);
    EXPECT_EQ(fixture.Queued(), (std::vector<std::uint8_t>{0x03, 0x13, 0x00, 0x05}));
    // With no worker reading (between runs) the window reads again.
    port.SetWorkerReads(false);
    fixture.device->Arrive({0x83});
    EXPECT_EQ(port.Read(), 1);
    EXPECT_EQ(fixture.Queued(), std::vector<std::uint8_t>{0x83});
}
