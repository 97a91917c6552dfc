#include "platform/debug_output.h"

#include <stdio.h>
#include <stdlib.h>

namespace platform {

void DebugOutput(const char* text) {
    // Read each time: tests switch it on and off within one process.
    if (getenv("COMFLASH_DEBUG") == nullptr) return;
    fputs(text, stderr);
    fflush(stderr);
}

}  // namespace platform
