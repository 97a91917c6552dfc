#pragma once
// The lines comflash writes on standard error outside a run's report, worded
// in one place for both platforms. The parts below return causes as values;
// these say them. Fixed buffers only.
#include <cstddef>
#include <string>

#include "engine/run_logs.h"
#include "platform/comm_device.h"
#include "platform/window_faults.h"

// "comflash: cannot open COM1 (/dev/ttyUSB0): permission denied: add the user
// to the dialout group", and the other kinds of a failed open.
void PrintPortOpenFailure(const platform::CommOpenFailure& failure);
// The same line, ending in a line end, into `line`.
constexpr std::size_t PortOpenFailureLineSize = sizeof(platform::CommOpenFailure::device) + 200;
void FormatPortOpenFailure(const platform::CommOpenFailure& failure, char* line, std::size_t size);

// After a busy open or a run whose replies did not come: a line for each
// other process that has `device` open ("comflash: /dev/ttyUSB0 is open in
// 812 ModemManager"), with the fix for a known one. Nothing when none is seen.
void PrintDeviceHolders(const char* device);

// "comflash: COM1 (/dev/ttyS0) is the system console: ..." when it is.
void PrintIfSystemConsole(int comPort, const char* device);

// The line that tells how late the replies came and why (engine/line_facts.h).
void PrintLateReplies(const std::string& advice);

// "comflash: cannot write the debug trace /home/op/KovDbg.txt: No space left on device".
void PrintLogFault(const LogFault& fault);

// Why the window cannot be shown, or that an unattended run goes on offscreen.
void PrintNoDisplay();
void PrintDisplayUnopenable(const char* display);
void PrintRunningOffscreen(const char* display);
// A line of the window toolkit's own, as it said it.
void PrintToolkitLine(const char* line);

// "comflash: no wake-up channel for the window (Too many open files)",
// "comflash: cannot save the screenshot to /tmp/w.png".
void PrintWindowFault(const platform::WindowFault& fault);
