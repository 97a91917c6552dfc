#pragma once
#include <cstddef>

namespace platform::linux_backend {

// The device path of COM `port` (1 to 4): environment variable
// COMFLASH_COM<port> when it is set, otherwise the port-th serial port that
// exists on the machine, in the order ttyS* with a UART behind it, ttyUSB*,
// ttyACM* (each by number). False when there is none or it does not fit.
bool ResolveComPort(int port, char* path, std::size_t size);

}  // namespace platform::linux_backend
