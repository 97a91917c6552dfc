#pragma once
// The lines comflash writes on standard error outside a run's report, worded
// in one place for both platforms. The parts below return causes as values;
// these say them. Fixed buffers only.
#include <cstddef>
#include <string>

#include "engine/cause_lines.h"
#include "platform/comm_device.h"
#include "platform/window_faults.h"

// After the line of a failed open (the run's printer says it): for a busy
// device, a line for each other process that has it open; for one the user
// may not open, the group that may and how to join it.
void PrintPortFailureDetails(const platform::CommOpenFailure& failure);

// After a busy open or a run whose replies did not come: a line for each
// other process that has `device` open ("comflash: /dev/ttyUSB0 is open in
// 812 ModemManager"), with the fix for a known one. Nothing when none is seen.
void PrintDeviceHolders(const char* device);

// "comflash: COM1 (/dev/ttyS0) is the system console: ..." when it is.
void PrintIfSystemConsole(int comPort, const char* device);

// The line that tells how late the replies came and why (engine/line_facts.h).
void PrintLateReplies(const std::string& advice);

// Why the window cannot be shown, or that an unattended run goes on offscreen.
void PrintNoDisplay();
void PrintDisplayUnopenable(const char* display);
void PrintRunningOffscreen(const char* display);
// A line of the window toolkit's own, as it said it.
void PrintToolkitLine(const char* line);

// "comflash: no wake-up channel for the window (Too many open files)",
// "comflash: cannot save the screenshot to /tmp/w.png".
void PrintWindowFault(const platform::WindowFault& fault);
