/*
 * Names, compares and lists serial ports by their Windows device names, and supplies the
 * platform's wording for messages and help. Comparison and port lookup both rest on ComNumber,
 * which reduces the spellings of a COM name to its number. The listing joins two sources: a check
 * of COM1 to COM4 among the DOS device names, then the registry's serial device map with an
 * adapter description where there is one.
 */
#include "platform/serial_ports.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/adapter_info.h"
#include "platform/installed_ports.h"
#include "platform/registry.h"

namespace platform {

namespace {

constexpr int MaxComPort = 4;

// n of "COMn" or "\\.\COMn" (either case), 0 for any other name.
int ComNumber(const char* device) {
    if (std::strncmp(device, "\\\\.\\", 4) == 0) device += 4;
    if (_strnicmp(device, "COM", 3) != 0) return 0;
    const char* digits = device + 3;
    // The first digit must be 1 to 9, so "COM0" and "COM05" are refused, as is "COM5x" for its
    // trailing letter.
    if (*digits < '1' || *digits > '9' || std::strspn(digits, "0123456789") != std::strlen(digits)) return 0;
    const long number = std::strtol(digits, nullptr, 10);
    // An overlong number makes strtol return its maximum, which this range also refuses; "COM999"
    // passes and "COM1000" gives 0.
    return number > 0 && number < 1000 ? static_cast<int>(number) : 0;
}

bool Exists(const char* name) {
    char target[512];
    return QueryDosDeviceA(name, target, sizeof target) != 0;
}

}  // namespace

bool ComPortDevice(int port, char* device, std::size_t size) {
    if (size == 0) return false;
    device[0] = '\0';
    if (port < 1) return false;
    // The \\.\ prefix also reaches ports above COM9.
    const int length = std::snprintf(device, size, "\\\\.\\COM%d", port);
    // snprintf returns the length it wanted, so a cut name reports false: \\.\COM12 has 9
    // characters and needs a size of 10.
    return length > 0 && static_cast<std::size_t>(length) < size;
}

std::uint32_t ComPortsWithDevice() {
    // The count becomes a mask of the lowest bits: 2 ports give (1 << 2) - 1 = 0x3, and 4 or more
    // give 0xF.
    const int count = CountInstalledPorts(SystemRegistry());
    // A device named with --port (a port server's URL too) the window adds itself.
    return count >= MaxComPort ? 0xFu : (1u << count) - 1u;
}

// COM names match by number, so "com3" equals "\\.\COM3"; other names match by text, ignoring case
// and the prefix.
bool SameDevice(const char* a, const char* b) {
    const int first = ComNumber(a);
    if (first != 0) return first == ComNumber(b);
    if (std::strncmp(a, "\\\\.\\", 4) == 0) a += 4;
    if (std::strncmp(b, "\\\\.\\", 4) == 0) b += 4;
    return _stricmp(a, b) == 0;
}

// Falls back to 1 for null, for names that are not COM ports and for numbers above MaxComPort, so
// "COM7" gives 1.
int ComPortOfDevice(const char* device) {
    const int number = device != nullptr ? ComNumber(device) : 0;
    return number >= 1 && number <= MaxComPort ? number : 1;
}

std::string SerialPortListing() {
    std::string text;
    for (int port = 1; port <= MaxComPort; ++port) {
        char device[MAX_PATH];
        char line[MAX_PATH + 16];
        const bool named = ComPortDevice(port, device, sizeof device);
        const char* dos = std::strncmp(device, "\\\\.\\", 4) == 0 ? device + 4 : device;
        std::snprintf(line, sizeof line, "COM%d  %s\n", port, named && Exists(dos) ? device : "none");
        text += line;
    }
    // Every port in the serial device map, by its COM name.
    std::string found;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_QUERY_VALUE, &key) ==
        ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            // Both sizes are set anew in each round, because RegEnumValueA overwrites them with
            // the lengths it found.
            DWORD nameSize = sizeof name;
            char data[256] = {};
            // One byte is held back from the zeroed buffer, so data ends in a null even if the
            // stored string has none.
            DWORD dataSize = sizeof data - 1;
            DWORD type = 0;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &dataSize) != ERROR_SUCCESS)
                break;
            if (type != REG_SZ) continue;
            found += "  \\\\.\\";
            // In this map the value's data is the COM name and the value's name is the driver's
            // device, so the data is printed first.
            found += data;
            found += "  ";
            found += name;
            AdapterInfo adapter;
            ReadAdapterInfo(data, adapter);
            const std::string description = AdapterDescription(adapter);
            if (!description.empty()) found += "  " + description;
            found += "\n";
        }
        RegCloseKey(key);
    }
    text += found.empty() ? "Serial devices found: none\n" : "Serial devices found:\n" + found;
    return text;
}

void OpenCauseText(const CommOpenFailure& failure, char* text, std::size_t size) {
    if (failure.problem == CommOpenProblem::NotSerialPort)
        std::snprintf(text, size, "not a serial port (error %lu)", failure.systemError);
    else std::snprintf(text, size, "cannot be opened (error %lu)", failure.systemError);
}

void NoDeviceText(int, char* text, std::size_t size) { std::snprintf(text, size, "no device"); }

const char* WindowExitHelp() { return "Without /F: 0 when the window closes, 64 for a bad long option.\n"; }

const char* PortEnvironmentHelp() { return ""; }

const char* PortServerPlacesHelp() { return "                  address; also with --identify\n"; }

const char* ToolkitEnvironmentHelp() { return ""; }

}  // namespace platform
