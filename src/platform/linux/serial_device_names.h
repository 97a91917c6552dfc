#pragma once
#include <cstddef>
#include <string>

namespace platform::linux_backend {

// Where the system's trees are read: /dev, /sys and /proc unless a test
// points them at a tree of its own. Set on the main thread before any port
// is looked at.
struct SystemRoots {
    std::string dev = "/dev";
    std::string sys = "/sys";
    std::string proc = "/proc";
};
void SetSystemRoots(const SystemRoots& roots);
const SystemRoots& Roots();

// True when `device` (any name of it) is the kernel's console, as
// <proc>/consoles and <sys>/class/tty/console/active tell.
bool IsSystemConsole(const char* device);

enum class ComPortPath {
    Found,
    NotFound,  // no variable and no port-th port on the machine
    TooLong,   // the device chosen or COMFLASH_COM<port> does not fit in the path buffer
};

// The device path of COM `port` (1 to 4): the device chosen for it by
// SetComPortOverride, else environment variable COMFLASH_COM<port> when it
// is set, otherwise the port-th serial port that exists on the machine, in
// the order ttyS* with a UART behind it, ttyUSB*, ttyACM* (each by number).
// A variable that is set is never passed over for a port found.
ComPortPath ResolveComPort(int port, char* path, std::size_t size);

// From now on COM `port` is `device`; false when it does not fit.
bool SetComPortOverride(int port, const char* device);

// The link in <dev>/serial/<folder> ("by-id", "by-path") that leads to
// `device`, "" when none does.
std::string StableDeviceName(const char* device, const char* folder);

// Every serial device under `devRoot` ("/dev") in COM order, one line each,
// fields two blanks apart: the COM port it stands behind ("-" for none),
// <path>, the links in <devRoot>/serial/by-id and by-path that lead to it,
// what the system tells of its adapter ("system console" first for the
// console), and "in use by PID NAME" for each other process that has it open.
std::string ListSerialDevices(const char* devRoot);

}  // namespace platform::linux_backend
