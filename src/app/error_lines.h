#pragma once
// The lines comflash writes on standard error outside a run's report, worded
// in one place for both platforms. The parts below return causes as values;
// these say them. Fixed buffers only.
#include <cstddef>

#include "platform/window_faults.h"

// Why the window cannot be shown, or that an unattended run goes on offscreen.
void PrintNoDisplay();
void PrintDisplayUnopenable(const char* display);
void PrintRunningOffscreen(const char* display);
// A line of the window toolkit's own, as it said it.
void PrintToolkitLine(const char* line);

// "comflash: no wake-up channel for the window (Too many open files)",
// "comflash: cannot save the screenshot to /tmp/w.png".
void PrintWindowFault(const platform::WindowFault& fault);
