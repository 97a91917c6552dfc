/*
 * Turns failures that other parts return as values into lines on standard error. A failed port
 * open takes the longest path: CauseText picks the wording, FormatPortOpenFailure wraps it with
 * the port and device, and PrintPortOpenFailure prints the line and may add who holds the device
 * or which group owns it. FormatPortOpenFailure itself prints nothing, so a caller can put the
 * same line elsewhere. No state is kept between calls.
 */
#include "app/error_lines.h"

#include <cstdio>
#include <cstring>

#include "platform/adapter_info.h"
#include "platform/console.h"
#include "platform/debug_output.h"

namespace {

// A system error code in words.
void SystemErrorText(unsigned long error, char* text, std::size_t size) {
#if defined(_WIN32)
    std::snprintf(text, size, "cannot be opened (error %lu)", error);
#else
    // strerror may return storage that a later call overwrites, so the words are copied into the
    // caller's buffer at once.
    std::snprintf(text, size, "%s", std::strerror(static_cast<int>(error)));
#endif
}

// A port server that set another line than asked: what it set, in RFC 2217's numbers.
void ServerAnswerText(const platform::CommOpenFailure& failure, char* text, std::size_t size) {
    // For this one problem the failure's fields carry other things: nameLimit is the index into
    // this table and systemError is the value the server set. Index 1 with value 7 gives "the port
    // server set data size 7 (asked 8)". The order of the rows must match the index stored by
    // whoever fills in the failure.
    static const char* const Settings[] = {"baud rate %lu (asked 115200)", "data size %lu (asked 8)",
                                           "parity %lu (asked 1, none)", "stop size %lu (asked 1)",
                                           "outbound flow control %lu (asked 1, none)",
                                           "inbound flow control %lu (asked 14, none)"};
    // An index past the six rows falls back to the first, so the array is not read beyond its end.
    const unsigned setting = failure.nameLimit < 6 ? failure.nameLimit : 0;
    // The longest row with a 20-digit value takes 58 characters, so 64 hold it and its terminator.
    char answer[64];
    std::snprintf(answer, sizeof answer, Settings[setting], failure.systemError);
    std::snprintf(text, size, "the port server set %s", answer);
}

// The result is either a literal or `scratch` itself, so the caller must keep `scratch` alive
// until it has used the result. A problem without a case of its own is worded from systemError.
const char* CauseText(const platform::CommOpenFailure& failure, char* scratch, std::size_t size) {
    switch (failure.problem) {
    case platform::CommOpenProblem::NoSuchDevice: return "no such device";
    case platform::CommOpenProblem::PermissionDenied: return "permission denied: add the user to the dialout group";
    case platform::CommOpenProblem::InUse: return "in use by another program";
    case platform::CommOpenProblem::NotSerialPort:
#if defined(_WIN32)
        std::snprintf(scratch, size, "not a serial port (error %lu)", failure.systemError);
        return scratch;
#else
        return "not a serial port";
#endif
    case platform::CommOpenProblem::BadPortName:
        return "not a port server's name (rfc2217://HOST:PORT or socket://HOST:PORT)";
    case platform::CommOpenProblem::HostNotFound: return "the host name is not found";
    case platform::CommOpenProblem::ConnectionRefused: return "the connection is refused: nothing listens on that port";
    case platform::CommOpenProblem::HostUnreachable: return "the host cannot be reached";
    case platform::CommOpenProblem::ConnectTimedOut: return "the port server does not answer (timed out)";
    case platform::CommOpenProblem::ServerClosed: return "the port server closed the connection";
    case platform::CommOpenProblem::NotRfc2217: return "the port server does not speak RFC 2217: use socket://HOST:PORT";
    case platform::CommOpenProblem::PortServerAnswered: ServerAnswerText(failure, scratch, size); return scratch;
    default: SystemErrorText(failure.systemError, scratch, size); return scratch;
    }
}

// Adds nothing to the line: the callers supply the "comflash: " prefix and the line end.
void Print(const char* line) { platform::WriteStandardError(line); }

}  // namespace

void FormatPortOpenFailure(const platform::CommOpenFailure& failure, char* line, std::size_t size) {
    const int port = failure.port;
    // Here nameLimit is the greatest length allowed for the path, not a setting's index. This test
    // must come before CauseText, which has no case for the problem and would word it as a system
    // error.
    if (failure.problem == platform::CommOpenProblem::NameTooLong) {
        std::snprintf(line, size,
                      "comflash: cannot open COM%d: the path in COMFLASH_COM%d is too long (at most %u characters)\n",
                      port, port, failure.nameLimit);
        return;
    }
    char scratch[128];
    const char* cause = CauseText(failure, scratch, sizeof scratch);
    if (port == 0) {
        // A device named by itself (a station's --port), not as a COM port.
        std::snprintf(line, size, "comflash: cannot open %s: %s\n", failure.device, cause);
        return;
    }
#if defined(_WIN32)
    if (failure.device[0] == '\0') std::snprintf(line, size, "comflash: cannot open COM%d (no device): %s\n", port, cause);
    else std::snprintf(line, size, "comflash: cannot open COM%d (%s): %s\n", port, failure.device, cause);
#else
    // With no device known, the line names the two ways to give one. For port 2 and NoSuchDevice
    // it reads "cannot open COM2 (no device; COMFLASH_COM2 or --port=DEVICE names one): no such
    // device".
    if (failure.device[0] == '\0')
        std::snprintf(line, size,
                      "comflash: cannot open COM%d (no device; COMFLASH_COM%d or --port=DEVICE names one): %s\n", port,
                      port, cause);
    else std::snprintf(line, size, "comflash: cannot open COM%d (%s): %s\n", port, failure.device, cause);
#endif
}

namespace {

// Who may open the device, and how to become one of them.
void PrintDeviceGroup(const char* device) {
    char group[64];
    // Without a group to name there is no command to suggest, and the failure line already printed
    // stands alone.
    if (!platform::DeviceGroup(device, group, sizeof group)) return;
    // The device appears once and the group twice, at most 63 characters each time; the extra 200
    // leaves room for both and the fixed words.
    char line[PortOpenFailureLineSize + 200];
    std::snprintf(line, sizeof line,
                  "comflash: %s belongs to the group %s: sudo usermod -aG %s \"$USER\", then log in again\n", device,
                  group, group);
    Print(line);
}

}  // namespace

// The failure is printed first and its detail after it. A failure has one problem, so at most one
// of the two follow-ups runs: the holders for a busy device, the group for a refused one.
void PrintPortOpenFailure(const platform::CommOpenFailure& failure) {
    char line[PortOpenFailureLineSize];
    FormatPortOpenFailure(failure, line, sizeof line);
#if defined(_WIN32)
    // The debugger hears it too; on Linux both are standard error: one line.
    if (failure.problem != platform::CommOpenProblem::NameTooLong) platform::DebugOutput(line);
#endif
    Print(line);
    if (failure.problem == platform::CommOpenProblem::InUse) PrintDeviceHolders(failure.device);
    if (failure.problem == platform::CommOpenProblem::PermissionDenied) PrintDeviceGroup(failure.device);
}

void PrintDeviceHolders(const char* device) {
    // A failure may carry an empty device name, and then there is nothing to look up.
    if (device == nullptr || *device == '\0') return;
    // At most eight holders are listed; the same number is passed on as the array's limit.
    platform::DeviceHolder holders[8];
    const int count = platform::FindDeviceHolders(device, holders, 8);
    for (int i = 0; i < count; ++i) {
        char line[PortOpenFailureLineSize + 300];
        // An empty fix means that none is known for this program, and the ": " before it is then
        // left out too. The result is dereferenced below, so it must not be null.
        const char* fix = platform::HolderFix(holders[i].name);
        std::snprintf(line, sizeof line, "comflash: %s is open in %d %s%s%s\n", device, holders[i].pid,
                      holders[i].name, *fix != '\0' ? ": " : "", fix);
        Print(line);
    }
}

// The adapter's facts are read anew from the device name here, so this needs no open port and no
// earlier call.
void PrintIfSystemConsole(int comPort, const char* device) {
    platform::AdapterInfo adapter;
    platform::ReadAdapterInfo(device, adapter);
    if (!adapter.systemConsole) return;
    char line[PortOpenFailureLineSize + 200];
    std::snprintf(line, sizeof line,
                  "comflash: COM%d (%s) is the system console: it is opened only because it was named; whatever "
                  "reads the console sees the requests\n",
                  comPort, device);
    Print(line);
}

// Built as a string, so the advice is not cut to a buffer's length.
void PrintLateReplies(const std::string& advice) { Print(("comflash: " + advice + "\n").c_str()); }

void PrintLogFault(const LogFault& fault) {
    char line[1400];
    std::snprintf(line, sizeof line, "comflash: %s %s: %s\n", fault.what, fault.path, LogFaultReason(fault));
    Print(line);
}

void PrintNoDisplay() {
    Print("comflash: no display (DISPLAY and WAYLAND_DISPLAY are unset); the window needs one, "
          "unattended runs use /F\n");
}

void PrintDisplayUnopenable(const char* display) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "comflash: the display %s cannot be opened; the window needs one, unattended runs use /F\n", display);
    Print(line);
}

void PrintRunningOffscreen(const char* display) {
    char line[512];
    std::snprintf(line, sizeof line, "comflash: the display %s cannot be opened; running on the offscreen platform\n",
                  display);
    Print(line);
}

// The line goes out as it is, without the program's prefix, and its line end is written
// separately, so no buffer limits its length.
void PrintToolkitLine(const char* line) {
    Print(line);
    Print("\n");
}

void PrintWindowFault(const platform::WindowFault& fault) {
    char line[1400];
    switch (fault.kind) {
    case platform::WindowFaultKind::NoWakeChannel:
        std::snprintf(line, sizeof line, "comflash: no wake-up channel for the window (%s)\n",
                      std::strerror(fault.systemError));
        break;
    case platform::WindowFaultKind::ScreenshotNotSaved:
        // Passing a null pointer to %s is undefined, so a missing path becomes an empty string.
        std::snprintf(line, sizeof line, "comflash: cannot save the screenshot to %s\n", fault.path ? fault.path : "");
        break;
    // An unlisted kind returns here because `line` has not been filled in for it.
    default: return;
    }
    Print(line);
}
