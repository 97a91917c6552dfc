#include "platform/linux/serial_device_names.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/adapter_info.h"

namespace platform::linux_backend {
namespace {

constexpr int MaxPorts = 64;
constexpr int MaxComPort = 4;
constexpr std::size_t OverrideSize = PATH_MAX;

// Devices chosen on the command line; written on the main thread before any
// other thread starts, read afterwards only.
char Overrides[MaxComPort][OverrideSize];

SystemRoots& MutableRoots() {
    static SystemRoots roots;
    return roots;
}

struct PortEntry {
    int group;   // 0 ttyS, 1 ttyUSB, 2 ttyACM
    long number;
    char name[32];
};

// A ttyS node is a port only with a UART behind it; sysfs tells without
// opening the node (opening raises DTR and may be the system console).
bool HasUart(const char* name) {
    char path[PATH_MAX];
    snprintf(path, sizeof path, "%s/class/tty/%s/type", Roots().sys.c_str(), name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[16] = {};
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        return got > 0 && atoi(text) != PORT_UNKNOWN;
    }
    snprintf(path, sizeof path, "%s/%s", Roots().dev.c_str(), name);
    // Opening the console's node would be opening the console; it has a UART.
    if (IsSystemConsole(path)) return true;
    const int port = open(path, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) return false;
    serial_struct info{};
    const bool known = ioctl(port, TIOCGSERIAL, &info) == 0 && info.type != PORT_UNKNOWN;
    close(port);
    return known;
}

bool ParseName(const char* name, PortEntry& entry) {
    static const char* const Prefixes[] = {"ttyS", "ttyUSB", "ttyACM"};
    for (int group = 0; group < 3; ++group) {
        const size_t length = strlen(Prefixes[group]);
        if (strncmp(name, Prefixes[group], length) != 0) continue;
        const char* digits = name + length;
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits)) return false;
        if (strlen(name) >= sizeof entry.name) return false;
        entry.group = group;
        entry.number = strtol(digits, nullptr, 10);
        snprintf(entry.name, sizeof entry.name, "%s", name);
        return true;
    }
    return false;
}

bool Before(const PortEntry& a, const PortEntry& b) {
    return a.group != b.group ? a.group < b.group : a.number < b.number;
}

// The serial ports under `devRoot`, sorted in COM order; returns how many.
// The console is among them only for a listing.
int FindPorts(const char* devRoot, PortEntry (&entries)[MaxPorts], bool withConsole) {
    int count = 0;
    DIR* dev = opendir(devRoot);
    if (dev == nullptr) return 0;
    while (dirent* item = readdir(dev)) {
        PortEntry entry{};
        if (!ParseName(item->d_name, entry)) continue;
        if (entry.group == 0 && !HasUart(entry.name)) continue;
        char path[PATH_MAX];
        snprintf(path, sizeof path, "%s/%s", devRoot, entry.name);
        // Requests sent to the console would reach whoever reads it.
        if (!withConsole && IsSystemConsole(path)) continue;
        // Insertion keeps the list sorted; ports beyond the table are ignored.
        if (count == MaxPorts) continue;
        int at = count++;
        while (at > 0 && Before(entry, entries[at - 1])) {
            entries[at] = entries[at - 1];
            --at;
        }
        entries[at] = entry;
    }
    closedir(dev);
    return count;
}

// The link in <devRoot>/serial/<folder> that leads to `device`, "" when none does.
std::string StableName(const char* devRoot, const char* device, const char* folder = "by-id") {
    struct stat target {};
    if (stat(device, &target) != 0) return "";
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s/serial/%s", devRoot, folder);
    DIR* links = opendir(directory);
    if (links == nullptr) return "";
    std::string found;
    while (dirent* item = readdir(links)) {
        if (item->d_name[0] == '.') continue;
        char link[PATH_MAX + 256];
        snprintf(link, sizeof link, "%s/%s", directory, item->d_name);
        struct stat info {};
        if (stat(link, &info) == 0 && info.st_dev == target.st_dev && info.st_ino == target.st_ino) {
            found = link;
            break;
        }
    }
    closedir(links);
    return found;
}

// The COM port (1 to 4) that `path` stands behind, 0 for none.
int ComPortOf(const char* path) {
    struct stat device {};
    if (stat(path, &device) != 0) return 0;
    for (int port = 1; port <= MaxComPort; ++port) {
        char resolved[PATH_MAX];
        struct stat other {};
        if (ResolveComPort(port, resolved, sizeof resolved) == ComPortPath::Found && stat(resolved, &other) == 0 &&
            other.st_dev == device.st_dev && other.st_ino == device.st_ino)
            return port;
    }
    return 0;
}

// " in use by 812 ModemManager" for each other holder, with its fix where one is known.
std::string HoldersText(const char* path) {
    DeviceHolder holders[8];
    const int count = FindDeviceHolders(path, holders, 8);
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += "  in use by " + std::to_string(holders[i].pid) + " " + holders[i].name;
        const char* fix = HolderFix(holders[i].name);
        if (*fix != '\0') text += std::string(" (") + fix + ")";
    }
    return text;
}

}  // namespace

void SetSystemRoots(const SystemRoots& roots) { MutableRoots() = roots; }

const SystemRoots& Roots() { return MutableRoots(); }

std::string StableDeviceName(const char* device, const char* folder) {
    return StableName(Roots().dev.c_str(), device, folder);
}

bool SetComPortOverride(int port, const char* device) {
    if (port < 1 || port > MaxComPort || device == nullptr) return false;
    const int length = snprintf(Overrides[port - 1], OverrideSize, "%s", device);
    if (length <= 0 || static_cast<size_t>(length) >= OverrideSize) {
        Overrides[port - 1][0] = '\0';
        return false;
    }
    return true;
}

std::string ListSerialDevices(const char* devRoot) {
    PortEntry entries[MaxPorts];
    const int count = FindPorts(devRoot, entries, true);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(devRoot) + "/" + entries[i].name;
        const int port = ComPortOf(path.c_str());
        text += port != 0 ? "  COM" + std::to_string(port) + "  " : std::string("  -     ");
        text += path;
        for (const char* folder : {"by-id", "by-path"}) {
            const std::string stable = StableName(devRoot, path.c_str(), folder);
            if (!stable.empty()) text += "  " + stable;
        }
        AdapterInfo info;
        ReadAdapterInfo(path.c_str(), info);
        if (info.systemConsole) text += "  system console";
        const std::string description = AdapterDescription(info);
        if (!description.empty()) text += "  " + description;
        text += HoldersText(path.c_str());
        text += "\n";
    }
    return text;
}

ComPortPath ResolveComPort(int port, char* path, size_t size) {
    if (port < 1 || size == 0) return ComPortPath::NotFound;
    path[0] = '\0';
    if (port <= MaxComPort && Overrides[port - 1][0] != '\0') {
        const int length = snprintf(path, size, "%s", Overrides[port - 1]);
        return length > 0 && static_cast<size_t>(length) < size ? ComPortPath::Found : ComPortPath::TooLong;
    }
    char variable[32];
    snprintf(variable, sizeof variable, "COMFLASH_COM%d", port);
    const char* named = getenv(variable);
    // Set but empty: COM n has no device (a script's unset variable must
    // never send requests to whatever port happens to be found).
    if (named != nullptr && *named == '\0') return ComPortPath::NotFound;
    if (named != nullptr) {
        // A variable that is set is never passed over for a port found, not even when it does not fit.
        if (strlen(named) >= size) {
            path[0] = '\0';
            return ComPortPath::TooLong;
        }
        snprintf(path, size, "%s", named);
        return ComPortPath::Found;
    }

    PortEntry entries[MaxPorts];
    const int count = FindPorts(Roots().dev.c_str(), entries, false);
    if (port > count) return ComPortPath::NotFound;
    const int length = snprintf(path, size, "%s/%s", Roots().dev.c_str(), entries[port - 1].name);
    return length > 0 && static_cast<size_t>(length) < size ? ComPortPath::Found : ComPortPath::TooLong;
}

}  // namespace platform::linux_backend
