#include "platform/debug_output.h"

#include <windows.h>

#include <cstdio>

namespace platform {

void DebugOutput(const char* text) {
    OutputDebugStringA(text);
    // A debugger is rarely attached (and never under Wine in the tests), so
    // COMFLASH_DEBUG also copies the text to standard error. Read each time:
    // tests switch it on and off within one process.
    if (GetEnvironmentVariableA("COMFLASH_DEBUG", nullptr, 0) == 0) return;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

bool DebugOutputIsStandardError() { return false; }

}  // namespace platform
