// LinuxCommDevice: the comm device on termios, with an eventfd to wake its waits.
#include "platform/comm_device.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <climits>

#include "platform/debug_output.h"
#include "platform/linux/serial_device_names.h"

namespace platform {
namespace linux_backend {
bool SetCustomBaudRate(int fd, unsigned baud);
}

namespace {

// How long a wait that found the port hung up (adapter pulled out) pauses
// before it reports failure, so the receive thread cannot spin.
constexpr int HangupBackOffMs = 200;
// While bytes wait unread, the wait looks this often whether more arrived.
constexpr int UnreadRecheckMs = 50;

struct LinuxTransfer final : CommTransfer {
    std::uint8_t data[Capacity];
    std::uint32_t length = 0;
    std::uint32_t done = 0;
    bool busy = false;
    unsigned session = 0;  // the open the transfer belongs to
};

struct SpeedEntry {
    unsigned baud;
    speed_t speed;
};
const SpeedEntry Speeds[] = {{110, B110},       {300, B300},     {600, B600},       {1200, B1200},
                             {2400, B2400},     {4800, B4800},   {9600, B9600},     {19200, B19200},
                             {38400, B38400},   {57600, B57600}, {115200, B115200}, {230400, B230400},
                             {460800, B460800}, {921600, B921600}};

bool StandardSpeed(unsigned baud, speed_t& speed) {
    for (const SpeedEntry& entry : Speeds)
        if (entry.baud == baud) {
            speed = entry.speed;
            return true;
        }
    return false;
}

unsigned BaudOf(speed_t speed) {
    for (const SpeedEntry& entry : Speeds)
        if (entry.speed == speed) return entry.baud;
    return 0;
}

class LinuxCommDevice final : public CommDevice {
public:
    LinuxCommDevice() { wake_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC); }
    // False when `device` does not fit.
    bool FixDevice(const char* device) {
        const int length = snprintf(device_, sizeof device_, "%s", device);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof device_) return true;
        device_[0] = '\0';
        return false;
    }
    ~LinuxCommDevice() override {
        Close();
        if (wake_ >= 0) close(wake_);
    }

    std::unique_ptr<CommTransfer> CreateTransfer() override { return std::make_unique<LinuxTransfer>(); }

    CommOpenResult Open(int port) override;
    // Takes `fd`, set up as `settings`, as the open port.
    void Opened(int fd, const termios& settings);
    bool IsOpen() const override { return fd_.load() >= 0; }
    void Close() override;

    int SetEventMask(std::uint32_t mask) override {
        mask_.store(mask);
        maskChanged_.store(true);
        Wake();
        return IsOpen() ? 1 : 0;
    }
    int WaitEvent(std::uint32_t* events) override;
    // The wait here always ends on its wake-up, as for a mask change.
    void CancelWait() override {
        maskChanged_.store(true);
        Wake();
    }
    int SetQueueSizes(std::uint32_t, std::uint32_t) override { return IsOpen() ? 1 : 0; }
    int Purge(std::uint32_t flags) override;
    int SetTimeouts(const CommTimeouts& timeouts) override {
        // Reads always return at once with what is there, writes have no time-out:
        // the one setting in use (ReadIntervalTimeout = MAXDWORD, rest 0).
        timeouts_ = timeouts;
        return IsOpen() ? 1 : 0;
    }
    int ClearErrors(std::uint32_t* errors, CommStatus* status) override;

    int GetLineSettings(CommLineSettings& settings) override;
    int SetLineSettings(const CommLineSettings& settings) override;
    int SetControlLines(const CommLineSettings& settings) override;

    CommIo StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                      std::uint32_t* written) override;
    CommIo StartRead(CommTransfer& record, std::uint8_t* buffer, std::uint32_t count,
                     std::uint32_t* read) override;
    CommIo PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t* readBuffer) override;
    CommIo WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) override;
    bool TransferBusy(CommTransfer& record) override {
        auto& transfer = static_cast<LinuxTransfer&>(record);
        return transfer.busy && transfer.session == session_;
    }
    void CancelTransfer(CommTransfer& record) override { static_cast<LinuxTransfer&>(record).busy = false; }

private:
    void Wake() {
        if (wake_ < 0) return;
        const std::uint64_t one = 1;
        (void)!write(wake_, &one, sizeof one);
    }
    void DrainWake() {
        std::uint64_t value;
        if (wake_ >= 0) (void)!read(wake_, &value, sizeof value);
    }
    // Pauses until woken or HangupBackOffMs have passed.
    void BackOff() {
        pollfd item{wake_, POLLIN, 0};
        if (wake_ >= 0) poll(&item, 1, HangupBackOffMs);
        else poll(nullptr, 0, HangupBackOffMs);
    }
    CommIo PushWrite(LinuxTransfer& transfer, std::uint32_t* written);

    std::atomic<int> fd_{-1};
    int wake_ = -1;
    std::atomic<std::uint32_t> mask_{0};
    std::atomic<bool> maskChanged_{false};
    // Receive thread: the input level last seen, and the read count at the last EV_RXCHAR.
    std::uint32_t level_ = 0;
    std::uint64_t takenAtReport_ = 0;
    std::atomic<std::uint64_t> taken_{0};  // bytes read so far (window thread)
    unsigned session_ = 0;
    CommLineSettings current_;  // what was last set; fields termios cannot hold live here
    CommTimeouts timeouts_;
    // The one device this opens whatever the port number; "" for COM port numbers.
    char device_[PATH_MAX] = {};
};

// The device behind COM `port` into `path`; NoSuchDevice or NameTooLong when there is none.
CommOpenProblem FindComPort(int port, char* path, std::size_t size) {
    switch (linux_backend::ResolveComPort(port, path, size)) {
    case linux_backend::ComPortPath::Found:
        return CommOpenProblem::None;
    case linux_backend::ComPortPath::TooLong:
        path[0] = '\0';
        return CommOpenProblem::NameTooLong;
    case linux_backend::ComPortPath::NotFound:
        break;
    }
    path[0] = '\0';
    return CommOpenProblem::NoSuchDevice;
}

// An open(2) of the device that failed with `error`: its kind.
CommOpenProblem OpenProblem(int error) {
    if (error == ENOENT || error == ENODEV || error == ENXIO || error == ENOTDIR) return CommOpenProblem::NoSuchDevice;
    if (error == EACCES || error == EPERM) return CommOpenProblem::PermissionDenied;
    if (error == EBUSY) return CommOpenProblem::InUse;
    return CommOpenProblem::SystemError;
}

CommOpenResult ResultOf(CommOpenProblem problem) {
    switch (problem) {
    case CommOpenProblem::NoSuchDevice: return CommOpenResult::Missing;
    case CommOpenProblem::PermissionDenied: return CommOpenResult::NotPermitted;
    case CommOpenProblem::InUse: return CommOpenResult::Busy;
    default: return CommOpenResult::Failed;
    }
}

CommOpenResult LinuxCommDevice::Open(int comPort) {
    Close();
    char path[PATH_MAX];
    const int port = device_[0] != '\0' ? 0 : comPort;
    if (port == 0) {
        snprintf(path, sizeof path, "%s", device_);
    } else {
        const CommOpenProblem missing = FindComPort(port, path, sizeof path);
        if (missing != CommOpenProblem::None) {
            SetOpenFailure(missing, port, path, 0, PATH_MAX - 1);
            return CommOpenResult::Missing;
        }
    }
    const int fd = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        SetOpenFailure(OpenProblem(error), port, path, static_cast<unsigned long>(error));
        return ResultOf(OpenProblem(error));
    }
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) {
        SetOpenFailure(CommOpenProblem::NotSerialPort, port, path);
        close(fd);
        return CommOpenResult::Failed;
    }
    // Root ignores TIOCEXCL, so the lock is what keeps a second holder out.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        SetOpenFailure(CommOpenProblem::InUse, port, path);
        close(fd);
        return CommOpenResult::Busy;
    }
    ioctl(fd, TIOCEXCL);
    serial_struct serial{};
    if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
        serial.flags |= ASYNC_LOW_LATENCY;
        ioctl(fd, TIOCSSERIAL, &serial);
    }
    // Raw bytes, no modem-status dependence, reads that return at once.
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &settings);

    Opened(fd, settings);
    ClearOpenFailure();
    return CommOpenResult::Opened;
}

void LinuxCommDevice::Opened(int fd, const termios& settings) {
    current_ = CommLineSettings{};
    current_.BaudRate = BaudOf(cfgetospeed(&settings));
    current_.ByteSize = 8;
    current_.fDtrControl = DtrControlEnable;  // the system raises both lines on open
    current_.fRtsControl = RtsControlEnable;
    current_.XonChar = static_cast<char>(settings.c_cc[VSTART]);
    current_.XoffChar = static_cast<char>(settings.c_cc[VSTOP]);
    level_ = 0;
    takenAtReport_ = taken_.load();
    maskChanged_.store(false);
    DrainWake();
    ++session_;
    fd_.store(fd);
}

void LinuxCommDevice::Close() {
    const int fd = fd_.exchange(-1);
    if (fd < 0) return;
    ++session_;  // transfers of this open no longer hold their records
    // The exclusive flag outlives the descriptor on a pty and on a tty that
    // another process keeps open; left set, it would refuse our own next open.
    ioctl(fd, TIOCNXCL);
    flock(fd, LOCK_UN);
    close(fd);
}

int LinuxCommDevice::WaitEvent(std::uint32_t* events) {
    for (;;) {
        if (maskChanged_.exchange(false)) {
            DrainWake();
            *events = 0;
            return 1;
        }
        const int fd = fd_.load();
        if (fd < 0) {
            BackOff();
            return 0;
        }
        const std::uint32_t mask = mask_.load();
        // Taken before the level, so a read in between shows up next time.
        const std::uint64_t taken = taken_.load();
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0) {
            BackOff();
            return 0;
        }
        const auto available = static_cast<std::uint32_t>(waiting);
        // The event fires when characters arrive, not for as long as they wait:
        // bytes stay reported until more arrive or a read has taken some.
        if ((mask & EventRxChar) != 0 && available != 0 && (available > level_ || taken != takenAtReport_)) {
            level_ = available;
            takenAtReport_ = taken;
            *events = EventRxChar;
            return 1;
        }
        level_ = available;

        pollfd items[2] = {{wake_, POLLIN, 0}, {fd, 0, 0}};
        int timeout = -1;
        if (available == 0 && (mask & EventRxChar) != 0) items[1].events = POLLIN;
        else if (available != 0) timeout = UnreadRecheckMs;
        if (wake_ < 0) timeout = UnreadRecheckMs;  // no wake-up descriptor: look regularly
        const int ready = poll(wake_ >= 0 ? items : items + 1, wake_ >= 0 ? 2 : 1, timeout);
        if (ready < 0) {
            if (errno == EINTR) continue;
            BackOff();
            return 0;
        }
        if ((items[1].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            BackOff();
            return 0;
        }
        if (wake_ >= 0 && (items[0].revents & POLLIN) != 0) DrainWake();
    }
}

int LinuxCommDevice::Purge(std::uint32_t flags) {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    const bool input = (flags & (PurgeRxAbort | PurgeRxClear)) != 0;
    const bool output = (flags & (PurgeTxAbort | PurgeTxClear)) != 0;
    if (input && output) return tcflush(fd, TCIOFLUSH) == 0 ? 1 : 0;
    if (input) return tcflush(fd, TCIFLUSH) == 0 ? 1 : 0;
    if (output) return tcflush(fd, TCOFLUSH) == 0 ? 1 : 0;
    return 1;
}

int LinuxCommDevice::ClearErrors(std::uint32_t* errors, CommStatus* status) {
    const int fd = fd_.load();
    if (errors != nullptr) *errors = 0;  // line errors are not reported by termios without marking
    if (fd < 0) return 0;
    if (status != nullptr) {
        int input = 0;
        int output = 0;
        if (ioctl(fd, FIONREAD, &input) != 0) input = 0;
        if (ioctl(fd, TIOCOUTQ, &output) != 0) output = 0;
        status->cbInQue = static_cast<std::uint32_t>(input);
        status->cbOutQue = static_cast<std::uint32_t>(output);
    }
    return 1;
}

int LinuxCommDevice::GetLineSettings(CommLineSettings& settings) {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    settings = current_;
    int lines = 0;
    if (ioctl(fd, TIOCMGET, &lines) == 0) {
        settings.fDtrControl = (lines & TIOCM_DTR) != 0 ? DtrControlEnable : DtrControlDisable;
        settings.fRtsControl = (lines & TIOCM_RTS) != 0 ? RtsControlEnable : RtsControlDisable;
    }
    return 1;
}

int LinuxCommDevice::SetLineSettings(const CommLineSettings& wanted) {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    termios settings{};
    if (tcgetattr(fd, &settings) != 0) return 0;
    cfmakeraw(&settings);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 0;
    settings.c_cc[VTIME] = 0;

    settings.c_cflag &= ~CSIZE;
    switch (wanted.ByteSize) {
        case 5: settings.c_cflag |= CS5; break;
        case 6: settings.c_cflag |= CS6; break;
        case 7: settings.c_cflag |= CS7; break;
        case 8: settings.c_cflag |= CS8; break;
        default: return 0;
    }
    settings.c_cflag &= ~(PARENB | PARODD | CMSPAR);
    switch (wanted.Parity) {
        case NoParity: break;
        case OddParity: settings.c_cflag |= PARENB | PARODD; break;
        case EvenParity: settings.c_cflag |= PARENB; break;
        case MarkParity: settings.c_cflag |= PARENB | CMSPAR | PARODD; break;
        case SpaceParity: settings.c_cflag |= PARENB | CMSPAR; break;
        default: return 0;
    }
    // fParity 0: parity is generated but received bytes are not checked.
    if (wanted.fParity) settings.c_iflag |= INPCK;
    else settings.c_iflag &= ~(INPCK | PARMRK);
    switch (wanted.StopBits) {
        case OneStopBit: settings.c_cflag &= ~CSTOPB; break;
        case One5StopBits:  // CSTOPB gives 1.5 stop bits with 5 data bits
        case TwoStopBits: settings.c_cflag |= CSTOPB; break;
        default: return 0;
    }
    if (wanted.fOutxCtsFlow || wanted.fRtsControl == RtsControlHandshake) settings.c_cflag |= CRTSCTS;
    else settings.c_cflag &= ~CRTSCTS;
    if (wanted.fOutX) settings.c_iflag |= IXON;
    if (wanted.fInX) settings.c_iflag |= IXOFF;
    settings.c_cc[VSTART] = static_cast<cc_t>(wanted.XonChar);
    settings.c_cc[VSTOP] = static_cast<cc_t>(wanted.XoffChar);

    speed_t speed = B38400;
    const bool standard = StandardSpeed(wanted.BaudRate, speed);
    if (wanted.BaudRate == 0) return 0;
    cfsetispeed(&settings, speed);
    cfsetospeed(&settings, speed);
    if (tcsetattr(fd, TCSANOW, &settings) != 0) return 0;
    if (!standard && !linux_backend::SetCustomBaudRate(fd, wanted.BaudRate)) return 0;

    current_ = wanted;
    // The lines as well as the port allows; a pseudo-terminal has none.
    SetControlLines(wanted);
    current_.fDtrControl = wanted.fDtrControl;
    current_.fRtsControl = wanted.fRtsControl;
    return 1;
}

int LinuxCommDevice::SetControlLines(const CommLineSettings& wanted) {
    const int fd = fd_.load();
    if (fd < 0) return 0;
    const int dtr = TIOCM_DTR;
    const int rts = TIOCM_RTS;
    const bool dtrOn = wanted.fDtrControl != DtrControlDisable;
    const bool rtsOn = wanted.fRtsControl != RtsControlDisable;
    const bool dtrSet = ioctl(fd, dtrOn ? TIOCMBIS : TIOCMBIC, &dtr) == 0;
    const bool rtsSet = ioctl(fd, rtsOn ? TIOCMBIS : TIOCMBIC, &rts) == 0;
    current_.fDtrControl = wanted.fDtrControl;
    current_.fRtsControl = wanted.fRtsControl;
    return dtrSet && rtsSet ? 1 : 0;
}

CommIo LinuxCommDevice::PushWrite(LinuxTransfer& transfer, std::uint32_t* written) {
    const int fd = fd_.load();
    if (fd < 0 || transfer.session != session_) {
        transfer.busy = false;
        return CommIo::Failed;
    }
    while (transfer.done < transfer.length) {
        const ssize_t sent = write(fd, transfer.data + transfer.done, transfer.length - transfer.done);
        if (sent > 0) {
            transfer.done += static_cast<std::uint32_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            transfer.busy = true;
            return CommIo::Pending;
        }
        transfer.busy = false;
        // What went out before the error is on the line: the caller must know it.
        if (written != nullptr) *written = transfer.done;
        return CommIo::Failed;
    }
    transfer.busy = false;
    if (written != nullptr) *written = transfer.done;
    return CommIo::Completed;
}

CommIo LinuxCommDevice::StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                                   std::uint32_t* written) {
    auto& transfer = static_cast<LinuxTransfer&>(record);
    if (fd_.load() < 0 || count > CommTransfer::Capacity || TransferBusy(record)) return CommIo::Failed;
    if (count != 0) memcpy(transfer.data, bytes, count);
    transfer.length = count;
    transfer.done = 0;
    transfer.session = session_;
    return PushWrite(transfer, written);
}

CommIo LinuxCommDevice::StartRead(CommTransfer&, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    const int fd = fd_.load();
    if (fd < 0) return CommIo::Failed;
    if (count > CommTransfer::Capacity) count = CommTransfer::Capacity;
    *read = 0;
    if (count == 0) return CommIo::Completed;
    ssize_t got;
    do got = ::read(fd, buffer, count);
    while (got < 0 && errno == EINTR);
    if (got < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? CommIo::Completed : CommIo::Failed;
    *read = static_cast<std::uint32_t>(got);
    // Bytes were taken: the event wait looks again at what is left.
    if (got > 0) {
        taken_.fetch_add(static_cast<std::uint64_t>(got));
        Wake();
    }
    return CommIo::Completed;
}

CommIo LinuxCommDevice::PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t*) {
    auto& transfer = static_cast<LinuxTransfer&>(record);
    // Reads never stay pending here; only a write that the driver could not
    // take at once is carried on.
    if (!TransferBusy(record)) return CommIo::Failed;
    return PushWrite(transfer, transferred);
}

CommIo LinuxCommDevice::WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) {
    auto& transfer = static_cast<LinuxTransfer&>(record);
    if (!TransferBusy(record)) return CommIo::Failed;
    const int fd = fd_.load();
    if (fd < 0) return PushWrite(transfer, transferred);
    const std::uint32_t before = transfer.done;
    const int limit = milliseconds > 60000 ? 60000 : static_cast<int>(milliseconds);
    pollfd item{fd, POLLOUT, 0};
    const int ready = poll(&item, 1, limit);
    const CommIo result = PushWrite(transfer, transferred);
    if (result != CommIo::Pending) return result;
    if (transferred != nullptr) *transferred = transfer.done;
    // Room reported but none taken (a line that hung up, say): pause rather
    // than let the caller come straight back.
    if (ready > 0 && transfer.done == before && limit > 0) poll(nullptr, 0, limit < 10 ? limit : 10);
    return CommIo::Pending;
}

}  // namespace

std::unique_ptr<CommDevice> CreateCommDevice() { return std::make_unique<LinuxCommDevice>(); }

std::unique_ptr<CommDevice> CreateCommDevice(const char* device) {
    auto fixed = std::make_unique<LinuxCommDevice>();
    if (device == nullptr || *device == '\0' || !fixed->FixDevice(device)) return nullptr;
    return fixed;
}

}  // namespace platform
