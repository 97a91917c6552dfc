#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/comm_device.h"

namespace platform {

// The device behind COM `port` (1 to 4) as an open would use it (Linux: a
// path, from COMFLASH_COM<n> or discovery; Windows: \\.\COMn). False and ""
// when there is none or it does not fit.
bool ComPortDevice(int port, char* device, std::size_t size);

// The COM port (1 to 4) the window shows a device named on the command line
// as: the one it already stands behind, else COM 1. The device itself is
// handed to the run (CreatePortDevice); no COM port is changed by it.
int ComPortOfDevice(const char* device);

// Which of COM1 to COM4 lead to a device: bit n-1 for COM n. Linux tells each
// port on its own (COM n resolves to a device that exists, whatever the other
// numbers do); Windows knows only the registry's count of installed ports,
// taken as numbered from COM1 without gaps.
std::uint32_t ComPortsWithDevice();

// True when `a` and `b` name one device: Linux, the same device file whatever
// links lead to it, or character devices of one device number (another node
// made for it); the same path when either cannot be looked at;
// Windows, the same COM port (COM5 and \\.\com5 alike).
bool SameDevice(const char* a, const char* b);

// The --list-ports text: COM1 to COM4 with the device behind each (or
// "none"), then every serial device found, with its stable name where the
// system gives one. Each line ends in '\n'.
std::string SerialPortListing();

// A failed open's cause in the system's words, for the problems the system
// names by an error code (NotSerialPort and System): Linux, strerror's text
// ("not a serial port" alone); Windows, the error number.
void OpenCauseText(const CommOpenFailure& failure, char* text, std::size_t size);

// What a COM port without a device says in the line of a failed open
// ("no device", and on Linux where one is named).
void NoDeviceText(int port, char* text, std::size_t size);

// The lines of --help that differ by system: the exit status without /F,
// and the environment variables of this build besides COMFLASH_DEBUG and
// COMFLASH_BYTE_TRACE (before them, after them).
const char* WindowExitHelp();
const char* PortEnvironmentHelp();
// The --help line that says where else a port server's URL is taken.
const char* PortServerPlacesHelp();
const char* ToolkitEnvironmentHelp();

}  // namespace platform
