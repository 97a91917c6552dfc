// The standard-error lines of a port that did not open, a log fault and a
// window fault: each kind in today's words.
#include "app/error_lines.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Builds a failure as a port's open would report it. The device name is copied into the struct's
// fixed array and cut to fit; error and limit stay 0 for the kinds whose line needs neither.
platform::CommOpenFailure Failure(platform::CommOpenProblem problem, int port, const char* device,
                                  unsigned long error = 0, unsigned limit = 0) {
    platform::CommOpenFailure failure;
    failure.problem = problem;
    failure.port = port;
    failure.systemError = error;
    failure.nameLimit = limit;
    std::snprintf(failure.device, sizeof failure.device, "%s", device);
    return failure;
}

TEST(ErrorLines, EachKindOfFailedOpenInItsWords) {
    using P = platform::CommOpenProblem;
    // The rows also fix how the port is named. Port 0 leaves out the COM number and the device
    // stands alone; an empty device brings the hint that names the port's own variable,
    // COMFLASH_COM2 for port 2; a name that is too long is not repeated, only its limit of 4095 is
    // told. For PortServerAnswered the two numbers change meaning: the error holds the value the
    // server set and the limit selects the setting, so 9600 with 0 reads as a baud rate and 2 with
    // 4 as outbound flow control.
    const struct {
        platform::CommOpenFailure failure;
        // Compared whole, final newline included. Where the system's own error text is part of the
        // line, the row builds it with strerror, because that wording belongs to the C library.
        std::string line;
    } rows[] = {
        {Failure(P::PermissionDenied, 1, "/dev/ttyUSB0", EACCES),
         "comflash: cannot open COM1 (/dev/ttyUSB0): permission denied: add the user to the dialout group\n"},
        {Failure(P::InUse, 2, "/dev/ttyS9"), "comflash: cannot open COM2 (/dev/ttyS9): in use by another program\n"},
        {Failure(P::NoSuchDevice, 3, "/dev/gone", ENOENT), "comflash: cannot open COM3 (/dev/gone): no such device\n"},
        {Failure(P::NotSerialPort, 1, "/dev/null"), "comflash: cannot open COM1 (/dev/null): not a serial port\n"},
        {Failure(P::SystemError, 4, "/dev/odd", EIO),
         std::string("comflash: cannot open COM4 (/dev/odd): ") + std::strerror(EIO) + "\n"},
        {Failure(P::NoSuchDevice, 2, ""),
         "comflash: cannot open COM2 (no device; COMFLASH_COM2 or --port=DEVICE names one): no such device\n"},
        {Failure(P::NameTooLong, 1, "", 0, 4095),
         "comflash: cannot open COM1: the path in COMFLASH_COM1 is too long (at most 4095 characters)\n"},
        {Failure(P::ConnectionRefused, 0, "socket://10.0.0.5:4001", ECONNREFUSED),
         "comflash: cannot open socket://10.0.0.5:4001: the connection is refused: nothing listens on that port\n"},
        {Failure(P::HostNotFound, 1, "rfc2217://rack9:4001"),
         "comflash: cannot open COM1 (rfc2217://rack9:4001): the host name is not found\n"},
        {Failure(P::NotRfc2217, 0, "rfc2217://10.0.0.5:4002"),
         "comflash: cannot open rfc2217://10.0.0.5:4002: the port server does not speak RFC 2217: use "
         "socket://HOST:PORT\n"},
        {Failure(P::PortServerAnswered, 0, "rfc2217://10.0.0.5:4001", 9600, 0),
         "comflash: cannot open rfc2217://10.0.0.5:4001: the port server set baud rate 9600 (asked 115200)\n"},
        {Failure(P::PortServerAnswered, 0, "rfc2217://10.0.0.5:4001", 2, 4),
         "comflash: cannot open rfc2217://10.0.0.5:4001: the port server set outbound flow control 2 (asked 1, "
         "none)\n"},
    };
    for (const auto& row : rows) {
        // GoogleTest allows one capture of standard error at a time and GetCapturedStderr ends it,
        // so each row opens its own and a wrong line is reported for its row alone.
        testing::internal::CaptureStderr();
        PrintPortOpenFailure(row.failure);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

TEST(ErrorLines, ALogFaultNamesTheLogItsPathAndTheReason) {
    testing::internal::CaptureStderr();
    // The fault's first text already holds quotation marks, which must come out unchanged; the
    // path follows it after a space, then the reason for the error number.
    PrintLogFault(LogFault{"cannot write \"Fail 4\" to the manufacturing log", "/work/MfgLog.txt", ENOSPC});
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string("comflash: cannot write \"Fail 4\" to the manufacturing log /work/MfgLog.txt: ") +
                  std::strerror(ENOSPC) + "\n");
}

TEST(ErrorLines, AWindowFaultInItsWords) {
    using K = platform::WindowFaultKind;
    // Each kind uses one of the two details: the missing wake-up channel tells its error number
    // and has no path, the unsaved screenshot tells its path and has error 0.
    const struct {
        platform::WindowFault fault;
        std::string line;
    } rows[] = {
        {{K::NoWakeChannel, EMFILE, nullptr},
         std::string("comflash: no wake-up channel for the window (") + std::strerror(EMFILE) + ")\n"},
        {{K::ScreenshotNotSaved, 0, "/tmp/no-such-dir/w.png"},
         "comflash: cannot save the screenshot to /tmp/no-such-dir/w.png\n"},
    };
    for (const auto& row : rows) {
        testing::internal::CaptureStderr();
        PrintWindowFault(row.fault);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), row.line);
    }
}

// Set as the program sets it, a backend's fault reaches the printer when it happens.
TEST(ErrorLines, ABackendsFaultIsPrintedThroughThePrinter) {
    // The printer is a process-wide setting, so it stays in force until it is replaced.
    platform::SetWindowFaultPrinter(&PrintWindowFault);
    testing::internal::CaptureStderr();
    platform::ReportWindowFault({platform::WindowFaultKind::ScreenshotNotSaved, 0, "/x.png"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "comflash: cannot save the screenshot to /x.png\n");
    // Removes the printer again, which keeps it from reaching later tests and lets the second half
    // show that the same fault then prints nothing.
    platform::SetWindowFaultPrinter(nullptr);
    testing::internal::CaptureStderr();
    platform::ReportWindowFault({platform::WindowFaultKind::ScreenshotNotSaved, 0, "/x.png"});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
