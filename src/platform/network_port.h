#pragma once
#include <memory>

#include "platform/comm_device.h"

namespace platform {

// A comm device that reaches an appliance through a port server
// (rfc2217://HOST:PORT or socket://HOST:PORT) instead of a local line.
class NetworkPortDevice : public CommDevice {
public:
    // The port server the next Open connects to; false when `name` is not a
    // valid network port name (Open then fails, saying why).
    virtual bool SetPortName(const char* name) = 0;
};

std::unique_ptr<NetworkPortDevice> CreateNetworkPortDevice();

}  // namespace platform
