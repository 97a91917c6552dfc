#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/comm_device.h"
#include "platform/message_target.h"
#include "platform/wake_event.h"
#include "serial/byte_queue.h"
#include "serial/port_trace.h"

// One COM port for the length of one use of the line: opened exclusively,
// configured, watched by a receive thread that posts WM_DATA_ARRIVED to the
// owner window, written one packet per transfer, closed again.
//
// Readers: every read of the device and the append of what it got happen
// under one lock, so bytes reach the receive queue in the order read however
// many threads read. While a worker is declared the reader (SetWorkerReads),
// Read leaves the device to it.
class SerialPort {
public:
    SerialPort();
    // Takes a comm device of the caller's (tests use a fake one).
    explicit SerialPort(std::unique_ptr<platform::CommDevice> device);
    virtual ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    void SetOwnerWindow(platform::MessageTarget* window);
    // Signalled whenever bytes wait for the worker: by the receive thread as
    // they arrive and by Read once it has queued some. It must outlive the port.
    void SetReceiveWake(platform::WakeEvent* wake);
    int Open(int port, unsigned baud, char parity, int dataBits, float stopBits);
    // Why the device refused the last Open (problem None when it did not).
    const platform::CommOpenFailure& OpenFailure() const;
    int Close();
    int Write(ByteQueue& queue);
    int RaiseControlLines();
    int LowerControlLines();
    // The window thread's read on WM_DATA_ARRIVED: 0 when no port is open;
    // 1 otherwise. While a worker reads, it leaves the device alone.
    int Read();
    // Read for the worker that waits on the receive wake: the same read into
    // the receive queue, but it does not signal the wake (the worker is awake).
    int ReadForWorker();
    // While on, the worker alone reads the device: the receive thread's wake
    // is its cue, and bytes left in the driver by a full queue wake it again.
    void SetWorkerReads(bool on);
    // While on, the worker pauses (a sleep it cannot leave for arrivals): the
    // receive thread reads for it, so the driver never fills however long the
    // pause, and what the receive queue cannot hold is dropped, as a receiver
    // that is not served overruns. Off returns only once no such read is under way.
    void SetWorkerPausing(bool on);
    // The number of the current (or last) open, never 0 once opened; each
    // WM_DATA_ARRIVED carries it as its wparam. Later opens have larger numbers.
    unsigned OpenTag() const;
    // 1 once a packet written since the last Open did not reach the line
    // whole within the write limit (the line took no more); from then on
    // Write sends nothing until the port is opened again.
    int PacketUnfinished() const;

    // When the last packet written left us (its write returned) and how long
    // it was, and when bytes first came in after it started (0: none yet);
    // on the IntervalTimer clock, in microseconds.
    struct WriteTiming {
        std::uint64_t writtenUs = 0;
        std::uint32_t bytes = 0;
        std::uint64_t firstArrivalUs = 0;
    };
    WriteTiming LastWriteTiming() const;

    // Worker side of the receive queue: under ReceiveLock, true if it holds bytes.
    bool ReceiveQueueHasBytes();
    // Worker side: under ReceiveLock, moves every received byte into `target`
    // in order; returns how many were moved.
    int MoveReceivedBytes(ByteQueue& target);
    // Under ReceiveLock: drops every received byte.
    void ClearReceiveQueue();

    std::atomic<int> PortNumber{0};
    std::atomic<int> Listening{0};
    std::atomic<unsigned> ReceiveThreadId{0};

    // The port's byte trace; opened by Open when COMFLASH_BYTE_TRACE names a
    // file (ByteTracePath instead, when set), closed by Close.
    PortTrace ByteTrace;
    std::string ByteTracePath;
    ByteQueue TransmitQueue;
    ByteQueue ReceiveQueue;   // only under ReceiveLock
    std::mutex ReceiveLock;
    int InQueueSize = 1024;
    int OutQueueSize = 1024;

protected:
    int CreatePort(int port);
    int Configure(unsigned baud, char parity, int dataBits, float stopBits);

private:
    // The receive thread's body; returns the thread's exit code 1.
    unsigned ReceiveLoop();
    enum class Reader { Window, Worker, Pause };
    int ReadIntoQueue(Reader reader);
    void WakeWorker();
    void PostArrival();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};
