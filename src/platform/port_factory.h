#pragma once
#include <cstddef>
#include <memory>

#include "platform/comm_device.h"

namespace platform {

// The comm device for a port's name: a port server's for rfc2217:// and
// socket:// (port_name.h), else the local device. Its open failures name the
// port alone, whatever port number Open is given. nullptr when the name does
// not fit or cannot be used.
std::unique_ptr<CommDevice> CreatePortDevice(const char* portName);

// True when `portName` can be opened as a port: a local name, or a port
// server's URL that reads. Else `reason` says what is wrong with it.
bool UsablePortName(const char* portName, char* reason, std::size_t size);

// The device of a run that opens COM n: at each Open it takes the name COM n
// stands for (--port, COMFLASH_COM<n>), a port server's when that is a URL,
// else the local one.
std::unique_ptr<CommDevice> CreateComPortDevice();

}  // namespace platform
