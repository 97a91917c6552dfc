#pragma once
// The causes a run meets, worded once for every program that runs one (the
// window, /F, the station's units): the parts below return them as values,
// these lines say them. Fixed buffers only; no line end.
#include <cstddef>

#include "engine/run_logs.h"
#include "platform/comm_device.h"

// "comflash: cannot open COM1 (/dev/ttyUSB0): permission denied: add the user
// to the dialout group", and the other kinds of a failed open.
constexpr std::size_t PortOpenFailureLineSize = sizeof(platform::CommOpenFailure::device) + 200;
void FormatPortOpenFailure(const platform::CommOpenFailure& failure, char* line, std::size_t size);

// "comflash: cannot write the debug trace /home/op/KovDbg.txt: No space left on device".
constexpr std::size_t LogFaultLineSize = 1400;
void FormatLogFault(const LogFault& fault, char* line, std::size_t size);
