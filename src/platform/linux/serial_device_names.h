#pragma once
#include <cstddef>
#include <string>

namespace platform::linux_backend {

enum class ComPortPath {
    Found,
    NotFound,  // no variable and no port-th port on the machine
    TooLong,   // COMFLASH_COM<port> does not fit in the path buffer
};

// The device path of COM `port` (1 to 4): environment variable COMFLASH_COM<port> when it
// is set, otherwise the port-th serial port that exists on the machine, in
// the order ttyS* with a UART behind it, ttyUSB*, ttyACM* (each by number).
// A variable that is set is never passed over for a port found.
ComPortPath ResolveComPort(int port, char* path, std::size_t size);

// Every serial device under `devRoot` ("/dev") in COM order, one line each:
// "  <path>" and, when a link in <devRoot>/serial/by-id leads to it, two
// blanks and that link's path.
std::string ListSerialDevices(const char* devRoot);

}  // namespace platform::linux_backend
