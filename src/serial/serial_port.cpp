// SerialPort: opening and closing the port, its control lines and sending.
#include "serial/serial_port.h"

#include <cstdlib>
#include <system_error>

#include "platform/debug_output.h"
#include "platform/port_factory.h"
#include "serial/interval_timer.h"
#include "serial/serial_port_impl.h"

using namespace platform;

namespace {

// Receive threads are numbered by the port itself, so the number is known
// before the thread runs and can never be 0.
std::atomic<unsigned> LastReceiveThreadId{0};

unsigned NextReceiveThreadId() {
    unsigned id = LastReceiveThreadId.fetch_add(1) + 1;
    while (id == 0) id = LastReceiveThreadId.fetch_add(1) + 1;
    return id;
}

// How long a packet may take to reach the line.
constexpr unsigned WriteLimitMs = 250;

std::uint32_t RemainingMs(const IntervalTimer& limit) {
    const std::uint32_t total = limit.Deadline - limit.StartTime;
    const std::uint32_t elapsed = IntervalTimer::Now() - limit.StartTime;
    return elapsed >= total ? 0 : total - elapsed;
}

bool AcceptedBaudRate(unsigned baud) {
    static const unsigned Rates[] = {110,   300,   600,   1200,  2400,  4800,   9600,  14400,
                                     19200, 38400, 56000, 57600, 115200, 128000, 256000};
    for (unsigned rate : Rates)
        if (rate == baud) return true;
    return false;
}

}  // namespace

SerialPort::SerialPort() : SerialPort(CreateComPortDevice()) {}

SerialPort::SerialPort(std::unique_ptr<CommDevice> device) : impl_(std::make_unique<Impl>()) {
    impl_->Device = std::move(device);
    TransmitQueue.Clear();
    ReceiveQueue.Clear();
    // The write record only if the read record could be made; failures are not reported.
    if (impl_->Device) {
        impl_->ReadOverlapped = impl_->Device->CreateTransfer();
        if (impl_->ReadOverlapped) impl_->WriteOverlapped = impl_->Device->CreateTransfer();
    }
}

SerialPort::~SerialPort() {
    if (ReceiveThreadId.load() != 0) Close();
    if (impl_->ReceiveThread.joinable()) impl_->ReceiveThread.join();
    if (impl_->Device) {
        std::lock_guard<std::mutex> guard(impl_->PortLock);
        impl_->Device->Close();
    }
}

void SerialPort::SetOwnerWindow(MessageTarget* window) { impl_->OwnerWindow.store(window); }

void SerialPort::SetReceiveWake(WakeEvent* wake) { impl_->ReceiveWake.store(wake); }

int SerialPort::Open(int port, unsigned baud, char parity, int dataBits, float stopBits) {
    // A port that is still open (its receive thread running) is not opened over.
    if (!impl_->Device || ReceiveThreadId.load() != 0) return 0;
    if (impl_->ReceiveThread.joinable()) impl_->ReceiveThread.join();

    PortNumber = port;
    impl_->PacketUnfinished = false;
    if (!CreatePort(port)) return 0;
    // No half-open state: a refused configuration or a missing thread gives the
    // device back at once, so the next open of the same port can succeed.
    if (!Configure(baud, parity, dataBits, stopBits)) {
        std::lock_guard<std::mutex> guard(impl_->PortLock);
        impl_->Device->Close();
        return 0;
    }

    const unsigned id = NextReceiveThreadId();
    ReceiveThreadId = id;
    impl_->OpenTag = id;  // numbered like the thread: unique, and larger than every earlier open
    try {
        impl_->ReceiveThread = std::thread([this] { ReceiveLoop(); });
    } catch (const std::system_error&) {
        ReceiveThreadId = 0;
        std::lock_guard<std::mutex> guard(impl_->PortLock);
        impl_->Device->Close();
        return 0;
    }

    DebugOutput("Port Opened\n");
    const char* tracePath = ByteTracePath.empty() ? std::getenv("COMFLASH_BYTE_TRACE") : ByteTracePath.c_str();
    if (tracePath != nullptr && *tracePath != '\0') ByteTrace.Open(tracePath);
    if (ByteTrace.IsOpen()) ByteTrace.WriteSelected(port);
    return 1;
}

const platform::CommOpenFailure& SerialPort::OpenFailure() const {
    static const platform::CommOpenFailure None;
    return impl_->Device ? impl_->Device->LastOpenFailure() : None;
}

int SerialPort::CreatePort(int port) {
    CommDevice& device = *impl_->Device;
    // The backend forms "COM<port>" and opens it for overlapped I/O without
    // sharing; it keeps why an open failed (OpenFailure).
    if (device.Open(port) != CommOpenResult::Opened) return 0;
    device.SetEventMask(EventRxChar);
    device.SetQueueSizes(static_cast<std::uint32_t>(InQueueSize), static_cast<std::uint32_t>(OutQueueSize));
    device.Purge(PurgeTxAbort | PurgeRxAbort | PurgeTxClear | PurgeRxClear);
    CommTimeouts timeouts;
    timeouts.ReadIntervalTimeout = MaxTimeout;  // reads return at once with what the driver holds
    if (device.SetTimeouts(timeouts) != 0) return 1;
    std::lock_guard<std::mutex> guard(impl_->PortLock);
    device.Close();
    return 0;
}

int SerialPort::Configure(unsigned baud, char parity, int dataBits, float stopBits) {
    CommLineSettings dcb;
    dcb.DCBlength = 28;
    impl_->Device->GetLineSettings(dcb);

    if (!AcceptedBaudRate(baud)) return 0;
    std::uint8_t parityValue;
    switch (parity) {
        case 'N': case 'n': parityValue = NoParity; break;
        case 'O': case 'o': parityValue = OddParity; break;
        case 'E': case 'e': parityValue = EvenParity; break;
        case 'M': case 'm': parityValue = MarkParity; break;
        case 'S': case 's': parityValue = SpaceParity; break;
        default: return 0;
    }
    std::uint8_t stopValue;
    if (stopBits == 1.0f) stopValue = OneStopBit;
    else if (stopBits == 1.5f) stopValue = One5StopBits;
    else if (stopBits == 2.0f) stopValue = TwoStopBits;
    else return 0;
    if (dataBits < 5 || dataBits > 8) return 0;
    if (dataBits == 5 && stopValue == TwoStopBits) return 0;
    if (dataBits >= 6 && stopValue == One5StopBits) return 0;

    dcb.DCBlength = 28;
    dcb.BaudRate = baud;
    dcb.fBinary = 1;
    dcb.fParity = 0;
    dcb.fOutxCtsFlow = 0;
    dcb.fOutxDsrFlow = 0;
    dcb.fDtrControl = DtrControlDisable;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 1;
    dcb.fOutX = 0;
    dcb.fInX = 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = RtsControlDisable;
    dcb.fAbortOnError = 0;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.ByteSize = static_cast<std::uint8_t>(dataBits);
    dcb.Parity = parityValue;
    dcb.StopBits = stopValue;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = static_cast<char>(0x80);
    dcb.wReserved1 = 0;
    return impl_->Device->SetLineSettings(dcb) != 0 ? 1 : 0;
}

int SerialPort::Write(ByteQueue& queue) {
    std::uint8_t buffer[256];
    const std::uint32_t count = queue.Count();
    for (std::uint32_t i = 0; i < count; ++i) buffer[i] = queue.Take();

    if (!impl_->Device || !impl_->WriteOverlapped) return 0;
    CommDevice& device = *impl_->Device;
    CommTransfer& record = *impl_->WriteOverlapped;
    // After a packet that did not go out whole nothing more is sent on this
    // open: a new packet would land in the middle of the cut one.
    if (impl_->PacketUnfinished.load() || device.TransferBusy(record)) {
        impl_->PacketUnfinished = true;
        return 0;
    }

    std::uint32_t written = 0;
    bool done = false;
    impl_->WrittenUs = 0;
    impl_->FirstArrivalUs = 0;
    switch (device.StartWrite(record, buffer, count, &written)) {
        case CommIo::Completed:
            done = true;
            break;
        case CommIo::Pending: {
            // The line is full: wait for it to drain, within the limit.
            IntervalTimer limit(WriteLimitMs);
            for (;;) {
                const CommIo result = device.WaitTransfer(record, RemainingMs(limit), &written);
                if (result == CommIo::Completed) {
                    done = true;
                    break;
                }
                if (result == CommIo::Pending) {
                    if (!limit.Expired()) continue;
                    // Left to the driver, but this packet is not whole on the
                    // line: the caller must not go on as if it were.
                    impl_->PacketUnfinished = true;
                    DebugOutput("Write not finished within 250 ms\n");
                    break;
                }
                std::uint32_t errors = 0;
                device.ClearErrors(&errors, nullptr);
                impl_->PacketUnfinished = true;
                written = 0;
                break;
            }
            break;
        }
        case CommIo::Failed:
            // Part of the packet may be on the line already: the appliance
            // then holds a cut packet, as after a time-out.
            if (written != 0) impl_->PacketUnfinished = true;
            break;
    }
    // What reached the line, not what was meant to.
    if (ByteTrace.IsOpen() && written != 0) ByteTrace.WriteBytes('T', buffer, written < count ? written : count);
    if (done && written != count) impl_->PacketUnfinished = true;
    if (done) {
        impl_->WrittenBytes = count;
        impl_->WrittenUs = IntervalTimer::NowMicroseconds();
    }
    return done && written == count ? 1 : 0;
}

SerialPort::WriteTiming SerialPort::LastWriteTiming() const {
    WriteTiming timing;
    timing.writtenUs = impl_->WrittenUs.load();
    timing.bytes = impl_->WrittenBytes.load();
    timing.firstArrivalUs = impl_->FirstArrivalUs.load();
    return timing;
}

int SerialPort::PacketUnfinished() const { return impl_->PacketUnfinished.load() ? 1 : 0; }

int SerialPort::Close() {
    Listening = 0;
    PortNumber = 0;
    LowerControlLines();
    if (impl_->Device) impl_->Device->SetEventMask(EventTxEmpty);

    IntervalTimer limit(1000);
    while (ReceiveThreadId.load() != 0) {
        // A thread that has only just started and raised the flag still stops;
        // it is woken again, since it may have gone into its wait after the
        // mask change above.
        if (Listening.exchange(0) == 1 && impl_->Device) impl_->Device->SetEventMask(EventTxEmpty);
        if (limit.Expired()) {
            DebugOutput("Terminate Thread");
            // A thread cannot be ended from outside without leaving what it
            // holds; it is woken once more and its wait is cancelled, for a
            // driver that does not end it on a mask change. The cancel is
            // repeated, within a second limit, in case the thread was between
            // two waits, so the join below waits only for it to leave its loop.
            if (impl_->Device) {
                impl_->Device->SetEventMask(EventTxEmpty);
                IntervalTimer cancelLimit(1000);
                do {
                    impl_->Device->CancelWait();
                    std::this_thread::yield();
                } while (ReceiveThreadId.load() != 0 && !cancelLimit.Expired());
            }
            ReceiveThreadId = 0;
            DebugOutput("Thread abnormally terminated\n");
            break;
        }
        std::this_thread::yield();
    }
    if (impl_->ReceiveThread.joinable()) impl_->ReceiveThread.join();

    DebugOutput("Port Closed\n");
    if (impl_->Device) {
        std::lock_guard<std::mutex> guard(impl_->PortLock);
        CommDevice& device = *impl_->Device;
        if (impl_->WriteOverlapped && device.TransferBusy(*impl_->WriteOverlapped))
            device.CancelTransfer(*impl_->WriteOverlapped);
        device.Close();
    }
    ByteTrace.Close();
    return 1;
}

int SerialPort::RaiseControlLines() {
    if (!impl_->Device) return 0;
    CommLineSettings dcb;
    dcb.DCBlength = 28;
    impl_->Device->GetLineSettings(dcb);
    dcb.fDtrControl = DtrControlEnable;
    dcb.fRtsControl = RtsControlEnable;
    return impl_->Device->SetControlLines(dcb);
}

int SerialPort::LowerControlLines() {
    if (!impl_->Device) return 0;
    CommLineSettings dcb;
    dcb.DCBlength = 28;
    impl_->Device->GetLineSettings(dcb);
    dcb.fDtrControl = DtrControlDisable;
    dcb.fRtsControl = RtsControlDisable;
    return impl_->Device->SetControlLines(dcb);
}
