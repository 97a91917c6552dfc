#pragma once
#include <cstddef>

namespace platform::linux_backend {

enum class ComPortPath {
    Found,
    NotFound,  // no variable and no port-th port on the machine
    TooLong,   // COMFLASH_COM<port> does not fit in the path buffer
};

// The device path of COM `port` (1 to 4): environment variable
// COMFLASH_COM<port> when it is set, otherwise the port-th serial port that
// exists on the machine, in the order ttyS* with a UART behind it, ttyUSB*,
// ttyACM* (each by number). A variable that is set is never passed over for
// a port found, not even when it does not fit.
ComPortPath ResolveComPort(int port, char* path, std::size_t size);

}  // namespace platform::linux_backend
