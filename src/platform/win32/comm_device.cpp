#include "platform/comm_device.h"

#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/console.h"
#include "platform/debug_output.h"
#include "platform/serial_ports.h"

namespace platform {

namespace {

class Win32CommDevice;

// An OVERLAPPED with its own manual-reset event and a copy of the bytes.
class Win32Transfer final : public CommTransfer {
public:
    // The member initialiser zeroes overlapped before this body runs, so the event handle set here
    // survives. The record owns the event from now on.
    explicit Win32Transfer(HANDLE event) { overlapped.hEvent = event; }
    ~Win32Transfer() override;

    // Not owned; null once the device has been destroyed, which tells the destructor there is
    // nothing left to detach from.
    Win32CommDevice* owner = nullptr;
    OVERLAPPED overlapped{};
    // True from the moment the system reports the transfer as pending until its end has been seen.
    // A busy record cannot be started again.
    bool busy = false;
    bool isRead = false;
    // The system reads or writes here while a transfer is pending, so the record must stay alive
    // and at its address until then.
    std::uint8_t bytes[Capacity] = {};
};

void ToDcb(const CommLineSettings& s, DCB& d) {
    // The length comes from the Win32 type, not from s.DCBlength, so the caller need not fill that
    // field in for SetLineSettings.
    d.DCBlength = sizeof(DCB);
    d.BaudRate = s.BaudRate;
    d.fBinary = s.fBinary;
    d.fParity = s.fParity;
    d.fOutxCtsFlow = s.fOutxCtsFlow;
    d.fOutxDsrFlow = s.fOutxDsrFlow;
    d.fDtrControl = s.fDtrControl;
    d.fDsrSensitivity = s.fDsrSensitivity;
    d.fTXContinueOnXoff = s.fTXContinueOnXoff;
    d.fOutX = s.fOutX;
    d.fInX = s.fInX;
    d.fErrorChar = s.fErrorChar;
    d.fNull = s.fNull;
    d.fRtsControl = s.fRtsControl;
    d.fAbortOnError = s.fAbortOnError;
    d.fDummy2 = s.fDummy2;
    d.wReserved = s.wReserved;
    d.XonLim = s.XonLim;
    d.XoffLim = s.XoffLim;
    d.ByteSize = s.ByteSize;
    d.Parity = s.Parity;
    d.StopBits = s.StopBits;
    d.XonChar = s.XonChar;
    d.XoffChar = s.XoffChar;
    d.ErrorChar = s.ErrorChar;
    d.EofChar = s.EofChar;
    d.EvtChar = s.EvtChar;
    d.wReserved1 = s.wReserved1;
}

void FromDcb(const DCB& d, CommLineSettings& s) {
    s.DCBlength = d.DCBlength;
    s.BaudRate = d.BaudRate;
    s.fBinary = d.fBinary;
    s.fParity = d.fParity;
    s.fOutxCtsFlow = d.fOutxCtsFlow;
    s.fOutxDsrFlow = d.fOutxDsrFlow;
    s.fDtrControl = d.fDtrControl;
    s.fDsrSensitivity = d.fDsrSensitivity;
    s.fTXContinueOnXoff = d.fTXContinueOnXoff;
    s.fOutX = d.fOutX;
    s.fInX = d.fInX;
    s.fErrorChar = d.fErrorChar;
    s.fNull = d.fNull;
    s.fRtsControl = d.fRtsControl;
    s.fAbortOnError = d.fAbortOnError;
    s.fDummy2 = d.fDummy2;
    s.wReserved = d.wReserved;
    s.XonLim = d.XonLim;
    s.XoffLim = d.XoffLim;
    s.ByteSize = d.ByteSize;
    s.Parity = d.Parity;
    s.StopBits = d.StopBits;
    s.XonChar = d.XonChar;
    s.XoffChar = d.XoffChar;
    s.ErrorChar = d.ErrorChar;
    s.EofChar = d.EofChar;
    s.EvtChar = d.EvtChar;
    s.wReserved1 = d.wReserved1;
}

static_assert(sizeof(DCB) == 28, "the DCB is 28 bytes");

class Win32CommDevice final : public CommDevice {
public:
    Win32CommDevice()
        : backOff_(CreateEventA(nullptr, FALSE, FALSE, nullptr)) {
        waitOverlapped_.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    }

    ~Win32CommDevice() override {
        Close();
        for (Win32Transfer* record : records_) record->owner = nullptr;
        if (waitOverlapped_.hEvent) CloseHandle(waitOverlapped_.hEvent);
        if (backOff_) CloseHandle(backOff_);
    }

    // Returns null when no event can be made. The caller owns the record; the device keeps a bare
    // pointer, which the record's destructor has removed through Forget.
    std::unique_ptr<CommTransfer> CreateTransfer() override {
        HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (event == nullptr) return nullptr;
        auto record = std::make_unique<Win32Transfer>(event);
        record->owner = this;
        records_.push_back(record.get());
        return record;
    }

    void Forget(Win32Transfer* record) {
        if (record->busy && IsOpen()) CancelIoEx(handle_, &record->overlapped);
        Finish(*record);
        for (auto it = records_.begin(); it != records_.end(); ++it) {
            if (*it == record) {
                records_.erase(it);
                break;
            }
        }
    }

    // False when `device` does not fit. "COMn" becomes "\\.\COMn", which also reaches ports above COM9.
    bool FixDevice(const char* device) {
        const bool bare = _strnicmp(device, "COM", 3) == 0 && device[3] >= '1' && device[3] <= '9' &&
                          std::strspn(device + 3, "0123456789") == std::strlen(device + 3);
        const int length = std::snprintf(device_, sizeof device_, bare ? "\\\\.\\%s" : "%s", device);
        if (length > 0 && static_cast<std::size_t>(length) < sizeof device_) return true;
        device_[0] = '\0';
        return false;
    }

    CommOpenResult Open(int comPort) override {
        Close();
        char name[MAX_PATH];
        const int port = device_[0] != '\0' ? 0 : comPort;
        if (port == 0) std::snprintf(name, sizeof name, "%s", device_);
        else if (!ComPortDevice(port, name, sizeof name)) {
            SetOpenFailure(CommOpenProblem::NoSuchDevice, port, "");
            return CommOpenResult::Missing;
        }
        HANDLE handle = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OVERLAPPED, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            CommOpenResult result = CommOpenResult::Failed;
            CommOpenProblem problem = CommOpenProblem::SystemError;
            if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
                result = CommOpenResult::Missing;
                problem = CommOpenProblem::NoSuchDevice;
            } else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) {
                result = CommOpenResult::Busy;
                problem = CommOpenProblem::InUse;
            }
            SetOpenFailure(problem, port, name, static_cast<unsigned long>(error));
            return result;
        }
        if (!TakesLineSettings(handle)) {
            // Opened, yet no serial port: a device of another kind behind the
            // name (under Wine, a mapping whose target is missing).
            const DWORD error = GetLastError();
            CloseHandle(handle);
            SetOpenFailure(CommOpenProblem::NotSerialPort, port, name, static_cast<unsigned long>(error));
            return CommOpenResult::Failed;
        }
        handle_ = handle;
        ClearOpenFailure();
        return CommOpenResult::Opened;
    }

    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

    void Close() override {
        if (!IsOpen()) return;
        CancelIoEx(handle_, nullptr);
        for (Win32Transfer* record : records_) Finish(*record);
        CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
    }

    int SetEventMask(std::uint32_t mask) override {
        if (backOff_) SetEvent(backOff_);  // a waiter backing off looks again at once
        return SetCommMask(handle_, mask) ? 1 : 0;
    }

    void CancelWait() override {
        if (backOff_) SetEvent(backOff_);
        if (IsOpen()) CancelIoEx(handle_, &waitOverlapped_);
    }

    int WaitEvent(std::uint32_t* events) override {
        // The port is opened for overlapped I/O, so the wait needs a completion
        // record; waiting for it here makes the call block like a plain wait.
        // SetCommMask from another thread completes it with no events.
        const HANDLE handle = handle_;
        if (handle == INVALID_HANDLE_VALUE || waitOverlapped_.hEvent == nullptr) return BackOff();
        ResetEvent(waitOverlapped_.hEvent);
        waitEvents_ = 0;
        if (!WaitCommEvent(handle, &waitEvents_, &waitOverlapped_)) {
            if (GetLastError() != ERROR_IO_PENDING) return BackOff();
            DWORD unused = 0;
            if (!GetOverlappedResult(handle, &waitOverlapped_, &unused, TRUE)) return BackOff();
        }
        *events = waitEvents_;
        return 1;
    }

    int SetQueueSizes(std::uint32_t input, std::uint32_t output) override {
        return SetupComm(handle_, input, output) ? 1 : 0;
    }

    int Purge(std::uint32_t flags) override { return PurgeComm(handle_, flags) ? 1 : 0; }

    int SetTimeouts(const CommTimeouts& t) override {
        COMMTIMEOUTS timeouts{t.ReadIntervalTimeout, t.ReadTotalTimeoutMultiplier, t.ReadTotalTimeoutConstant,
                              t.WriteTotalTimeoutMultiplier, t.WriteTotalTimeoutConstant};
        return SetCommTimeouts(handle_, &timeouts) ? 1 : 0;
    }

    // Either pointer may be null. The queue counts are requested only when status is given, and
    // neither output is written if the call fails.
    int ClearErrors(std::uint32_t* errors, CommStatus* status) override {
        DWORD errorWord = 0;
        COMSTAT comstat{};
        if (!ClearCommError(handle_, &errorWord, status != nullptr ? &comstat : nullptr)) return 0;
        if (errors != nullptr) *errors = errorWord;
        if (status != nullptr) {
            status->cbInQue = comstat.cbInQue;
            status->cbOutQue = comstat.cbOutQue;
        }
        return 1;
    }

    int GetLineSettings(CommLineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        const BOOL ok = GetCommState(handle_, &dcb);
        if (ok) FromDcb(dcb, settings);
        return ok ? 1 : 0;
    }

    int SetLineSettings(const CommLineSettings& settings) override {
        DCB dcb{};
        ToDcb(settings, dcb);
        return SetCommState(handle_, &dcb) ? 1 : 0;
    }

    // Reads the current state and replaces two fields, so baud rate, framing and the rest stay as
    // the port has them, whatever settings holds for them.
    int SetControlLines(const CommLineSettings& settings) override {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        if (!GetCommState(handle_, &dcb)) return 0;
        dcb.fDtrControl = settings.fDtrControl;
        dcb.fRtsControl = settings.fRtsControl;
        return SetCommState(handle_, &dcb) ? 1 : 0;
    }

    CommIo StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                      std::uint32_t* written) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (!IsOpen() || r.busy || count > CommTransfer::Capacity) return CommIo::Failed;
        if (count != 0) std::memcpy(r.bytes, bytes, count);
        return Start(r, false, count, written, nullptr);
    }

    CommIo StartRead(CommTransfer& record, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (!IsOpen() || r.busy || count > CommTransfer::Capacity) return CommIo::Failed;
        return Start(r, true, count, read, buffer);
    }

    CommIo PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t* readBuffer) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (!r.busy || !IsOpen()) return CommIo::Failed;
        DWORD n = 0;
        if (!GetOverlappedResult(handle_, &r.overlapped, &n, FALSE)) {
            if (GetLastError() == ERROR_IO_INCOMPLETE) return CommIo::Pending;
            r.busy = false;
            return CommIo::Failed;
        }
        r.busy = false;
        if (r.isRead && readBuffer != nullptr && n != 0) std::memcpy(readBuffer, r.bytes, n);
        if (transferred != nullptr) *transferred = n;
        return CommIo::Completed;
    }

    CommIo WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (!r.busy || !IsOpen()) return CommIo::Failed;
        // The record's own event is set when the transfer ends; the wait is
        // bounded, and a pending write keeps its bytes (they are the record's).
        if (transferred != nullptr) *transferred = 0;
        if (WaitForSingleObject(r.overlapped.hEvent, milliseconds) == WAIT_TIMEOUT) return CommIo::Pending;
        return PollTransfer(record, transferred, nullptr);
    }

    // Needs no handle and does not block, as the completion state is read from the record. Once
    // this has seen the end, PollTransfer no longer delivers the result.
    bool TransferBusy(CommTransfer& record) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (r.busy && HasOverlappedIoCompleted(&r.overlapped)) r.busy = false;  // finished; its result is not wanted
        return r.busy;
    }

    void CancelTransfer(CommTransfer& record) override {
        auto& r = static_cast<Win32Transfer&>(record);
        if (!r.busy || !IsOpen()) return;
        CancelIoEx(handle_, &r.overlapped);
        Finish(r);
    }

private:
    // A wait that failed (an adapter pulled out, a cancelled wait) is not
    // retried at once: the receive thread would spin on it. A mask change or
    // a cancel ends the pause early.
    int BackOff() {
        if (backOff_) WaitForSingleObject(backOff_, FailedWaitBackOffMs);
        else ::Sleep(FailedWaitBackOffMs);
        return 0;
    }

    // GetCommState and GetCommTimeouts answer only for a serial port.
    static bool TakesLineSettings(HANDLE handle) {
        DCB dcb{};
        dcb.DCBlength = sizeof(DCB);
        COMMTIMEOUTS timeouts{};
        return GetCommState(handle, &dcb) && GetCommTimeouts(handle, &timeouts);
    }

    CommIo Start(Win32Transfer& r, bool isRead, std::uint32_t count, std::uint32_t* done, std::uint8_t* readBuffer) {
        r.overlapped.Offset = 0;
        r.overlapped.OffsetHigh = 0;
        r.overlapped.Internal = 0;
        r.overlapped.InternalHigh = 0;
        ResetEvent(r.overlapped.hEvent);
        r.isRead = isRead;
        DWORD n = 0;
        const BOOL ok = isRead ? ReadFile(handle_, r.bytes, count, &n, &r.overlapped)
                               : WriteFile(handle_, r.bytes, count, &n, &r.overlapped);
        if (ok) {
            if (isRead && readBuffer != nullptr && n != 0) std::memcpy(readBuffer, r.bytes, n);
            if (done != nullptr) *done = n;
            return CommIo::Completed;
        }
        if (GetLastError() == ERROR_IO_PENDING) {
            r.busy = true;
            return CommIo::Pending;
        }
        // An overlapped transfer that fails at once reports no count to trust.
        if (done != nullptr) *done = 0;
        return CommIo::Failed;
    }

    // Waits until a pending transfer of `r` is over (after a cancel it ends at once).
    void Finish(Win32Transfer& r) {
        if (!r.busy) return;
        if (IsOpen()) {
            DWORD unused = 0;
            GetOverlappedResult(handle_, &r.overlapped, &unused, TRUE);
        }
        r.busy = false;
    }

    static constexpr DWORD FailedWaitBackOffMs = 200;

    // Written by Open and Close, read by every thread that uses the port.
    std::atomic<HANDLE> handle_{INVALID_HANDLE_VALUE};
    HANDLE backOff_;
    OVERLAPPED waitOverlapped_{};
    DWORD waitEvents_ = 0;
    std::vector<Win32Transfer*> records_;
    // The one device this opens whatever the port number; "" for COM port numbers.
    char device_[MAX_PATH] = {};
};

// Defined down here because it needs the complete device class. The event is closed last, since a
// pending transfer would still signal it.
Win32Transfer::~Win32Transfer() {
    // The system may still write into the record while a transfer is pending.
    if (owner != nullptr) owner->Forget(this);
    if (overlapped.hEvent) CloseHandle(overlapped.hEvent);
}

}  // namespace

// The new device starts closed; transfers return Failed until Open succeeds.
std::unique_ptr<CommDevice> CreateCommDevice() {
    return std::make_unique<Win32CommDevice>();
}

std::unique_ptr<CommDevice> CreateCommDevice(const char* device) {
    auto fixed = std::make_unique<Win32CommDevice>();
    if (device == nullptr || *device == '\0' || !fixed->FixDevice(device)) return nullptr;
    return fixed;
}

}  // namespace platform
