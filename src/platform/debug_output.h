#pragma once

namespace platform {

// The debugger output: diagnostics for developers, never shown to the operator.
// On Linux it goes to standard error, and only while COMFLASH_DEBUG is set,
// one message a line (a line end is added to a message that has none).
void DebugOutput(const char* text);

// True where the debugger output is standard error itself, so a line said on
// standard error need not be said to the debugger again.
bool DebugOutputIsStandardError();

}  // namespace platform
