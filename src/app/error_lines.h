#pragma once
// The lines comflash writes on standard error outside a run's report, worded
// in one place for both platforms. The parts below return causes as values;
// these say them. Fixed buffers only.
#include <cstddef>

#include "engine/cause_lines.h"
#include "engine/run_logs.h"
#include "platform/comm_device.h"
#include "platform/window_faults.h"

// "comflash: cannot open COM1 (/dev/ttyUSB0): permission denied: add the user
// to the dialout group", and the other kinds of a failed open.
void PrintPortOpenFailure(const platform::CommOpenFailure& failure);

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
