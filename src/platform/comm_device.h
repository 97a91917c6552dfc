#pragma once
#include <cstdint>
#include <memory>

namespace platform {

// A serial communications device in the shape of the Windows comm API, so that
// a Win32 backend maps each call onto one API call (named in the comments) and
// other backends emulate it. All results are 1/0 (non-zero success) unless an
// enum says otherwise; nothing throws.

// Line settings record, field for field the DCB (28 bytes on Windows).
struct CommLineSettings {
    std::uint32_t DCBlength = 28;
    std::uint32_t BaudRate = 0;
    std::uint32_t fBinary : 1 = 1;
    std::uint32_t fParity : 1 = 0;
    std::uint32_t fOutxCtsFlow : 1 = 0;
    std::uint32_t fOutxDsrFlow : 1 = 0;
    std::uint32_t fDtrControl : 2 = 0;
    std::uint32_t fDsrSensitivity : 1 = 0;
    std::uint32_t fTXContinueOnXoff : 1 = 0;
    std::uint32_t fOutX : 1 = 0;
    std::uint32_t fInX : 1 = 0;
    std::uint32_t fErrorChar : 1 = 0;
    std::uint32_t fNull : 1 = 0;
    std::uint32_t fRtsControl : 2 = 0;
    std::uint32_t fAbortOnError : 1 = 0;
    std::uint32_t fDummy2 : 17 = 0;
    std::uint16_t wReserved = 0;
    std::uint16_t XonLim = 0;
    std::uint16_t XoffLim = 0;
    std::uint8_t ByteSize = 8;
    std::uint8_t Parity = 0;
    std::uint8_t StopBits = 0;
    char XonChar = 0;
    char XoffChar = 0;
    char ErrorChar = 0;
    char EofChar = 0;
    char EvtChar = 0;
    std::uint16_t wReserved1 = 0;
};

constexpr unsigned DtrControlDisable = 0;
constexpr unsigned DtrControlEnable = 1;
constexpr unsigned DtrControlHandshake = 2;
constexpr unsigned RtsControlDisable = 0;
constexpr unsigned RtsControlEnable = 1;
constexpr unsigned RtsControlHandshake = 2;
constexpr unsigned RtsControlToggle = 3;

constexpr std::uint8_t NoParity = 0;
constexpr std::uint8_t OddParity = 1;
constexpr std::uint8_t EvenParity = 2;
constexpr std::uint8_t MarkParity = 3;
constexpr std::uint8_t SpaceParity = 4;

constexpr std::uint8_t OneStopBit = 0;
constexpr std::uint8_t One5StopBits = 1;
constexpr std::uint8_t TwoStopBits = 2;

// Event mask bits (EV_*).
constexpr std::uint32_t EventRxChar = 0x0001;
constexpr std::uint32_t EventTxEmpty = 0x0004;
constexpr std::uint32_t EventErr = 0x0080;

// Purge flags (PURGE_*).
constexpr std::uint32_t PurgeTxAbort = 0x0001;
constexpr std::uint32_t PurgeRxAbort = 0x0002;
constexpr std::uint32_t PurgeTxClear = 0x0004;
constexpr std::uint32_t PurgeRxClear = 0x0008;

// Error word bits of ClearErrors (CE_*).
constexpr std::uint32_t CommErrorRxOver = 0x0001;
constexpr std::uint32_t CommErrorOverrun = 0x0002;
constexpr std::uint32_t CommErrorParity = 0x0004;
constexpr std::uint32_t CommErrorFrame = 0x0008;
constexpr std::uint32_t CommErrorBreak = 0x0010;

// COMMTIMEOUTS.
constexpr std::uint32_t MaxTimeout = 0xFFFFFFFFu;  // MAXDWORD
struct CommTimeouts {
    std::uint32_t ReadIntervalTimeout = 0;
    std::uint32_t ReadTotalTimeoutMultiplier = 0;
    std::uint32_t ReadTotalTimeoutConstant = 0;
    std::uint32_t WriteTotalTimeoutMultiplier = 0;
    std::uint32_t WriteTotalTimeoutConstant = 0;
};

// The counts of COMSTAT that callers use.
struct CommStatus {
    std::uint32_t cbInQue = 0;   // bytes received and not yet read
    std::uint32_t cbOutQue = 0;  // bytes not yet sent
};

enum class CommOpenResult {
    Opened,
    Missing,       // no such port (ERROR_FILE_NOT_FOUND)
    Busy,          // held by another program (ERROR_ACCESS_DENIED / sharing violation)
    NotPermitted,  // the user may not open it (Linux: not in the dialout group)
    Failed,        // anything else
};

// Why the last open failed, as values: the kind of failure, the device tried
// ("" when COM n names none) and the system's error code. The program words
// it for the operator in one place.
enum class CommOpenProblem : std::uint8_t {
    None,
    NoSuchDevice,
    NameTooLong,       // the device named for COM n is longer than nameLimit characters
    PermissionDenied,  // Linux: the user is not in the dialout group
    InUse,             // held by another program
    NotSerialPort,     // it opened, but is no serial port (Windows: systemError says why)
    SystemError,       // any other error: systemError says which
    // A port server (rfc2217:// or socket://); systemError is the system's code where there is one.
    BadPortName,         // the URL cannot be used
    HostNotFound,        // the host name does not resolve
    ConnectionRefused,   // nothing listens on that port
    HostUnreachable,     // no route to the host
    ConnectTimedOut,     // no answer to the connection within the bound
    ServerClosed,        // the server closed the connection while it was being set up
    NotRfc2217,          // the server refused the COM port option, or never answered it
    PortServerAnswered,  // the server set another line than asked: nameLimit is the setting
                         // (0 baud, 1 data size, 2 parity, 3 stop size, 4/5 outbound/inbound
                         // flow control), systemError the value it answered (RFC 2217's numbers)
};

struct CommOpenFailure {
    CommOpenProblem problem = CommOpenProblem::None;
    int port = 0;
    unsigned long systemError = 0;
    unsigned nameLimit = 0;
    char device[4096] = {};
};

// Outcome of starting or polling a read or write (the WriteFile/ReadFile and
// GetOverlappedResult results with their ERROR_IO_PENDING / ERROR_IO_INCOMPLETE).
enum class CommIo {
    Completed,  // the transfer is done; the count says how many bytes
    Pending,    // still in progress; poll again
    Failed,     // any other error; the record is free again
};

// Completion record of one read or write (stands in for an OVERLAPPED with its
// own manual-reset event). Made by CreateTransfer; holds its own copy of the
// bytes, so the caller's buffer may go out of scope while a transfer is pending.
// A record serves one transfer at a time: TransferBusy says whether it is held.
class CommTransfer {
public:
    static constexpr std::uint32_t Capacity = 1024;
    virtual ~CommTransfer() = default;
};

// Threads: SetEventMask may be called while another thread waits in WaitEvent;
// a read on one record and a write on another may be in progress on two threads
// at once; Close is called only when no other call is in progress.
class CommDevice {
public:
    virtual ~CommDevice() = default;

    // A completion record for this device; nullptr when it cannot be made
    // (CreateEvent failed). May be called while the device is closed.
    virtual std::unique_ptr<CommTransfer> CreateTransfer() = 0;

    // CreateFile("COM<port>") for overlapped read/write without sharing. When it
    // fails, LastOpenFailure says why. A device already open is closed first.
    virtual CommOpenResult Open(int port) = 0;
    // Why the last Open failed (problem None after one that succeeded).
    const CommOpenFailure& LastOpenFailure() const { return openFailure_; }
    virtual bool IsOpen() const = 0;
    // CloseHandle. Outstanding transfers are cancelled first. Safe when closed.
    virtual void Close() = 0;

    virtual int SetEventMask(std::uint32_t mask) = 0;  // SetCommMask: also ends a pending WaitEvent
    // WaitCommEvent without a completion record: blocks until an event of the
    // mask happens or the mask is changed (then 1 with *events 0). 0 = failed,
    // after a pause (a mask change ends it), so that a caller that retries does not spin.
    virtual int WaitEvent(std::uint32_t* events) = 0;
    // CancelIoEx for a pending WaitEvent, for a driver that does not end it on
    // SetEventMask: the wait ends at once (0, or 1 with *events 0). Safe when
    // no wait is pending.
    virtual void CancelWait() = 0;
    virtual int SetQueueSizes(std::uint32_t input, std::uint32_t output) = 0;  // SetupComm
    virtual int Purge(std::uint32_t flags) = 0;                                // PurgeComm
    virtual int SetTimeouts(const CommTimeouts& timeouts) = 0;                 // SetCommTimeouts
    // ClearCommError; either pointer may be null.
    virtual int ClearErrors(std::uint32_t* errors, CommStatus* status) = 0;

    virtual int GetLineSettings(CommLineSettings& settings) = 0;        // GetCommState
    // SetCommState. fDtrControl/fRtsControl are applied as well as the port
    // allows, but only the rest of the record decides the result (a port with
    // no modem lines, such as a pseudo-terminal, still takes line settings).
    virtual int SetLineSettings(const CommLineSettings& settings) = 0;
    // SetCommState for the control lines alone: DTR and RTS from fDtrControl
    // and fRtsControl of the record. 0 when the lines cannot be set.
    virtual int SetControlLines(const CommLineSettings& settings) = 0;

    // WriteFile of `count` bytes (at most CommTransfer::Capacity) with `record`;
    // on Completed, *written is the number of bytes written; on Failed, the
    // bytes that reached the line before the failure (0 where not known).
    virtual CommIo StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                              std::uint32_t* written) = 0;
    // ReadFile of up to `count` bytes (at most CommTransfer::Capacity) with
    // `record`; on Completed, the bytes are in `buffer` and *read says how many.
    virtual CommIo StartRead(CommTransfer& record, std::uint8_t* buffer, std::uint32_t count,
                             std::uint32_t* read) = 0;
    // GetOverlappedResult without waiting. On Completed, *transferred is the
    // count, and for a read the bytes are copied into `readBuffer` (if given).
    virtual CommIo PollTransfer(CommTransfer& record, std::uint32_t* transferred,
                                std::uint8_t* readBuffer) = 0;
    // GetOverlappedResultEx with a time limit: waits at most `milliseconds`
    // for the record's write to finish, without spinning. *transferred is the
    // count on Completed and, where the backend knows it, the bytes already on
    // the line while still Pending (else 0).
    virtual CommIo WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) = 0;
    // True while a transfer holds the record.
    virtual bool TransferBusy(CommTransfer& record) = 0;
    // CancelIoEx for the record's transfer, then waits until the record is free.
    virtual void CancelTransfer(CommTransfer& record) = 0;

protected:
    // For the backends: the failure Open reports, with the device tried.
    void SetOpenFailure(CommOpenProblem problem, int port, const char* device, unsigned long systemError = 0,
                        unsigned nameLimit = 0);
    void ClearOpenFailure() { openFailure_.problem = CommOpenProblem::None; }

private:
    CommOpenFailure openFailure_;
};

// The OS backend's comm device.
std::unique_ptr<CommDevice> CreateCommDevice();
// One that opens `device` (Linux: a path; Windows: COM5 or \\.\COM12)
// whatever port number Open is given; its open failures name the device
// alone. nullptr when the name does not fit.
std::unique_ptr<CommDevice> CreateCommDevice(const char* device);

}  // namespace platform
