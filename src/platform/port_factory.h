#pragma once
#include <cstddef>
#include <memory>

#include "platform/comm_device.h"

namespace platform {

// The one place a port name becomes a comm device: every run (the window's
// with --port, a /F run's, --identify's, each station unit's) gets its line
// here. rfc2217:// and socket:// (port_name.h) give a port server's device;
// a local name (Linux: a path; Windows: COM5 or \\.\COM12) opens that device
// whatever COM number the run is told. Its open failures name the port alone.
// nullptr when the name does not fit or cannot be used.
std::unique_ptr<CommDevice> CreatePortDevice(const char* portName);

// True when `portName` can be opened as a port: a local name, or a port
// server's URL that reads. Else `reason` says what is wrong with it.
bool UsablePortName(const char* portName, char* reason, std::size_t size);

// Why `portName` cannot be a run's line ("the device name is too long"),
// nullptr when CreatePortDevice takes it. UsablePortName words a URL's fault.
const char* PortNameProblem(const char* portName);

// The device of a window run that opens COM n: at each Open it takes the name
// COM n stands for (COMFLASH_COM<n>, discovery), a port server's when that is
// a URL, else the local one.
std::unique_ptr<CommDevice> CreateComPortDevice();

}  // namespace platform
