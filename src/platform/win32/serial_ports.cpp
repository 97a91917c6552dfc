#include "platform/serial_ports.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/adapter_info.h"
#include "platform/installed_ports.h"
#include "platform/port_name.h"
#include "platform/registry.h"

namespace platform {

namespace {

constexpr int MaxComPort = 4;
// Devices chosen on the command line; written on the main thread before any
// other thread starts, read afterwards only.
char Overrides[MaxComPort][MAX_PATH];

// n of "COMn" or "\\.\COMn" (either case), 0 for any other name.
int ComNumber(const char* device) {
    if (std::strncmp(device, "\\\\.\\", 4) == 0) device += 4;
    if (_strnicmp(device, "COM", 3) != 0) return 0;
    const char* digits = device + 3;
    if (*digits < '1' || *digits > '9' || std::strspn(digits, "0123456789") != std::strlen(digits)) return 0;
    const long number = std::strtol(digits, nullptr, 10);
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
    int length = 0;
    if (port <= MaxComPort && Overrides[port - 1][0] != '\0') {
        length = std::snprintf(device, size, "%s", Overrides[port - 1]);
    } else {
        // The \\.\ prefix also reaches ports above COM9.
        length = std::snprintf(device, size, "\\\\.\\COM%d", port);
    }
    return length > 0 && static_cast<std::size_t>(length) < size;
}

std::uint32_t ComPortsWithDevice() {
    const int count = CountInstalledPorts(SystemRegistry());
    std::uint32_t mask = count >= MaxComPort ? 0xFu : (1u << count) - 1u;
    // A port server chosen with --port is there whatever the registry counts.
    for (int port = 1; port <= MaxComPort; ++port)
        if (IsNetworkPortName(Overrides[port - 1])) mask |= 1u << (port - 1);
    return mask;
}

bool SameDevice(const char* a, const char* b) {
    const int first = ComNumber(a);
    if (first != 0) return first == ComNumber(b);
    if (std::strncmp(a, "\\\\.\\", 4) == 0) a += 4;
    if (std::strncmp(b, "\\\\.\\", 4) == 0) b += 4;
    return _stricmp(a, b) == 0;
}

int SelectPortDevice(const char* device) {
    if (device == nullptr || *device == '\0') return 0;
    const int number = ComNumber(device);
    if (number >= 1 && number <= MaxComPort) return number;
    char name[MAX_PATH];
    const int length = number > 0 ? std::snprintf(name, sizeof name, "\\\\.\\COM%d", number)
                                   : std::snprintf(name, sizeof name, "%s", device);
    if (length <= 0 || static_cast<std::size_t>(length) >= sizeof name) return 0;
    std::memcpy(Overrides[0], name, static_cast<std::size_t>(length) + 1);
    return 1;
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
            DWORD nameSize = sizeof name;
            char data[256] = {};
            DWORD dataSize = sizeof data - 1;
            DWORD type = 0;
            if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data),
                              &dataSize) != ERROR_SUCCESS)
                break;
            if (type != REG_SZ) continue;
            found += "  \\\\.\\";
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

}  // namespace platform
