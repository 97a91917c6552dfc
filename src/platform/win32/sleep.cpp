/*
 * Blocks the calling thread through the system's Sleep, in milliseconds.
 */
#include "platform/sleep.h"

#include <windows.h>

namespace platform {

void SleepMilliseconds(unsigned milliseconds) {
    ::Sleep(milliseconds);
}

}  // namespace platform
