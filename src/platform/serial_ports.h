#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The device behind COM `port` (1 to 4) as an open would use it (Linux: a
// path; Windows: \\.\COMn or the device given to SelectPortDevice). False
// and "" when there is none or it does not fit.
bool ComPortDevice(int port, char* device, std::size_t size);

// Makes `device` the device of a COM port for the rest of the program and
// returns that port (1 to 4): the port it already stands behind, else COM 1.
// 0 when the name cannot be used (too long). Main thread, before any port opens.
int SelectPortDevice(const char* device);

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

}  // namespace platform
