#pragma once
#include <memory>

#include "platform/comm_device.h"

namespace platform {

// The one place a port name becomes a comm device: every run (the window's
// with --port, a /F run's, --identify's, each station unit's) gets its line
// here. A local device name (Linux: a path; Windows: COM5 or \\.\COM12)
// opens that device whatever COM number the run is told; its open failures
// name the device. nullptr when the name does not fit.
std::unique_ptr<CommDevice> CreatePortDevice(const char* portName);

// Why `portName` cannot be a run's line ("the device name is too long"),
// nullptr when CreatePortDevice takes it.
const char* PortNameProblem(const char* portName);

}  // namespace platform
