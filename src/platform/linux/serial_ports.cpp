#include "platform/serial_ports.h"

#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "platform/linux/serial_device_names.h"
#include "platform/port_name.h"

namespace platform {

namespace {

// One device under two names: a by-id link and its tty, or a second node
// made for the same device number (mknod), which has an inode of its own.
bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool SameDeviceFile(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    return stat(a, &first) == 0 && stat(b, &second) == 0 && SameFile(first, second);
}

}  // namespace

bool SameDevice(const char* a, const char* b) {
    struct stat first {};
    struct stat second {};
    if (stat(a, &first) != 0 || stat(b, &second) != 0) return strcmp(a, b) == 0;
    return SameFile(first, second);
}

bool ComPortDevice(int port, char* device, std::size_t size) {
    return linux_backend::ResolveComPort(port, device, size) == linux_backend::ComPortPath::Found;
}

std::uint32_t ComPortsWithDevice() {
    std::uint32_t mask = 0;
    char device[PATH_MAX];
    for (int port = 1; port <= 4; ++port)
        // A port server's URL names no file: it is there until its open says otherwise.
        if (ComPortDevice(port, device, sizeof device) && (IsNetworkPortName(device) || access(device, F_OK) == 0))
            mask |= 1u << (port - 1);
    return mask;
}

int SelectPortDevice(const char* device) {
    if (device == nullptr || *device == '\0') return 0;
    int port = 1;
    char path[PATH_MAX];
    for (int n = 1; n <= 4; ++n) {
        if (ComPortDevice(n, path, sizeof path) && SameDeviceFile(path, device)) {
            port = n;
            break;
        }
    }
    // Messages then name the device as the user wrote it.
    return linux_backend::SetComPortOverride(port, device) ? port : 0;
}

std::string SerialPortListing() {
    std::string text;
    char path[PATH_MAX];
    for (int port = 1; port <= 4; ++port) {
        char line[PATH_MAX + 32];
        const bool named = ComPortDevice(port, path, sizeof path);
        // Only a device named for it puts the console behind a COM port.
        snprintf(line, sizeof line, "COM%d  %s%s\n", port, named ? path : "none",
                 named && linux_backend::IsSystemConsole(path) ? "  system console" : "");
        text += line;
    }
    const std::string devices = linux_backend::ListSerialDevices(linux_backend::Roots().dev.c_str());
    text += devices.empty() ? "Serial devices found: none\n" : "Serial devices found:\n" + devices;
    return text;
}

}  // namespace platform
