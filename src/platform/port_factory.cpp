#include "platform/port_factory.h"

namespace platform {

std::unique_ptr<CommDevice> CreatePortDevice(const char* portName) { return CreateCommDevice(portName); }

const char* PortNameProblem(const char* portName) {
    return CreatePortDevice(portName) ? nullptr : "the device name is too long";
}

}  // namespace platform
