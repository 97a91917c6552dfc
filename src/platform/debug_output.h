#pragma once

namespace platform {

// The debugger output: diagnostics for developers, never shown to the operator.
// On Linux it goes to standard error, and only while COMFLASH_DEBUG is set.
void DebugOutput(const char* text);

}  // namespace platform
