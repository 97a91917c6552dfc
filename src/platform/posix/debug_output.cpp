#include "platform/debug_output.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <cstddef>

namespace platform {

void DebugOutput(const char* text) {
    // Read each time: tests switch it on and off within one process.
    if (getenv("COMFLASH_DEBUG") == nullptr) return;
    if (text == nullptr) return;
    // Some messages carry no line end of their own; on a terminal they would
    // run into the next one.
    const std::size_t length = strlen(text);
    fputs(text, stderr);
    if (length == 0 || text[length - 1] != '\n') fputc('\n', stderr);
    fflush(stderr);
}

bool DebugOutputIsStandardError() { return true; }

}  // namespace platform
