// SerialPort: the receive thread and the reads into the receive queue.
#include "platform/window_messages.h"
#include "serial/interval_timer.h"
#include "serial/serial_port.h"
#include "serial/serial_port_impl.h"

using namespace platform;

unsigned SerialPort::ReceiveLoop() {
    CommDevice& device = *impl_->Device;
    device.SetEventMask(EventRxChar | EventErr);
    Listening = 1;
    while (Listening.load() == 1) {
        std::uint32_t events = 0;
        // Blocks until a character arrives, a line error is seen or the mask
        // is changed (Close does that to end the wait).
        if (device.WaitEvent(&events) == 0) continue;
        std::uint32_t errors = 0;
        CommStatus status;
        device.ClearErrors(&errors, &status);
        if ((events & EventRxChar) != 0 && status.cbInQue != 0) {
            impl_->StampArrival(IntervalTimer::NowMicroseconds());
            PostArrival();
            // A worker that pauses cannot read: the bytes are taken in now.
            if (impl_->WorkerPausing.load()) ReadIntoQueue(Reader::Pause);
            // The worker reads for itself: it need not wait for the window's loop.
            WakeWorker();
        }
    }
    device.Purge(PurgeRxClear);
    ReceiveThreadId = 0;
    return 1;
}

void SerialPort::WakeWorker() {
    if (platform::WakeEvent* wake = impl_->ReceiveWake.load()) wake->Signal();
}

void SerialPort::PostArrival() {
    // Tagged with this open, so a message served after the port was opened
    // again is known for a late one.
    MessageTarget* window = impl_->OwnerWindow.load();
    if (window != nullptr) window->Post(WM_DATA_ARRIVED, impl_->OpenTag.load(), 0);
}

int SerialPort::Read() { return ReadIntoQueue(Reader::Window); }

int SerialPort::ReadForWorker() { return ReadIntoQueue(Reader::Worker); }

void SerialPort::SetWorkerReads(bool on) { impl_->WorkerReads = on; }

void SerialPort::SetWorkerPausing(bool on) {
    {
        // A pause's read holds the lock until its last byte is queued and
        // traced: once the flag is off under it, none is under way or starts.
        std::lock_guard<std::mutex> portGuard(impl_->PortLock);
        impl_->WorkerPausing = on;
    }
    // What came before the pause is taken at once; the receive thread is
    // told only of what arrives from now on.
    if (on) ReadIntoQueue(Reader::Pause);
}

unsigned SerialPort::OpenTag() const { return impl_->OpenTag.load(); }

int SerialPort::ReadIntoQueue(Reader reader) {
    std::uint8_t buffer[1024];
    std::uint32_t got = 0;
    // From the status query to the last byte appended, one reader at a time:
    // a reader that let go between its read and its append could see a later
    // read's bytes queued before its own, or both could fill the same room.
    std::lock_guard<std::mutex> portGuard(impl_->PortLock);
    if (!impl_->Device || !impl_->Device->IsOpen()) return 0;
    // The window's read while the worker reads would find what the worker is
    // about to take, and cost a second read of every arrival.
    if (reader == Reader::Window && impl_->WorkerReads.load()) return 1;
    // The pause may have ended since the arrival was seen: the worker reads again.
    if (reader == Reader::Pause && !impl_->WorkerPausing.load()) return 1;
    {
        CommDevice& device = *impl_->Device;
        std::uint32_t errors = 0;
        CommStatus status;
        device.ClearErrors(&errors, &status);
        std::uint32_t count = status.cbInQue < sizeof buffer ? status.cbInQue : sizeof buffer;
        // The receive queue holds at most 255 bytes: what does not fit stays in
        // the driver for a later read instead of being dropped. A pause's read
        // takes everything: left there, it would fill the driver.
        if (reader != Reader::Pause) {
            std::lock_guard<std::mutex> queueGuard(ReceiveLock);
            const std::uint32_t room = ByteQueue::Capacity - ReceiveQueue.Count();
            if (count > room) {
                count = room;
                impl_->LeftInDriver = true;
            }
        }
        if (!impl_->ReadOverlapped) return 1;
        CommTransfer& record = *impl_->ReadOverlapped;
        switch (device.StartRead(record, buffer, count, &got)) {
            case CommIo::Completed:
                break;
            case CommIo::Pending:
                for (;;) {
                    const CommIo result = device.PollTransfer(record, &got, buffer);
                    if (result == CommIo::Completed) break;
                    if (result == CommIo::Pending) {
                        if (Listening.load() == 0) {
                            // The port is closing: the record is freed for the next read.
                            device.CancelTransfer(record);
                            return 0;
                        }
                        continue;
                    }
                    device.ClearErrors(&errors, nullptr);
                    got = 0;
                    break;
                }
                break;
            case CommIo::Failed:
                got = 0;
                break;
        }
    }
    if (got == 0) return 1;
    // A read may see bytes before the receive thread's event does.
    impl_->StampArrival(IntervalTimer::NowMicroseconds());
    {
        std::lock_guard<std::mutex> queueGuard(ReceiveLock);
        // Only a pause's read brings more than there is room for: a full queue drops it.
        for (std::uint32_t i = 0; i < got; ++i) ReceiveQueue.Append(buffer[i]);
    }
    // Bytes the window thread took may have missed a worker that looked just before.
    if (reader == Reader::Window) WakeWorker();
    if (ByteTrace.IsOpen()) ByteTrace.WriteBytes('R', buffer, got);
    return 1;
}

bool SerialPort::ReceiveQueueHasBytes() {
    std::lock_guard<std::mutex> guard(ReceiveLock);
    return ReceiveQueue.Count() != 0;
}

int SerialPort::MoveReceivedBytes(ByteQueue& target) {
    int moved = 0;
    {
        std::lock_guard<std::mutex> guard(ReceiveLock);
        while (ReceiveQueue.Count() != 0 && target.Count() < ByteQueue::Capacity) {
            target.Append(ReceiveQueue.Take());
            ++moved;
        }
    }
    if (moved != 0 && impl_->LeftInDriver.exchange(false)) {
        // No new character may come to raise the event for what still waits:
        // its reader is told to look again.
        if (impl_->WorkerReads.load()) WakeWorker();
        else PostArrival();
    }
    return moved;
}

void SerialPort::ClearReceiveQueue() {
    std::lock_guard<std::mutex> guard(ReceiveLock);
    ReceiveQueue.Clear();
}
