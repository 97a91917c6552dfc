// CommDevice: the failure of the last open, kept for the program's message.
#include "platform/comm_device.h"

#include <cstdio>

namespace platform {

void CommDevice::SetOpenFailure(CommOpenProblem problem, int port, const char* device, unsigned long systemError,
                                unsigned nameLimit) {
    openFailure_.problem = problem;
    openFailure_.port = port;
    openFailure_.systemError = systemError;
    openFailure_.nameLimit = nameLimit;
    std::snprintf(openFailure_.device, sizeof openFailure_.device, "%s", device != nullptr ? device : "");
}

}  // namespace platform
