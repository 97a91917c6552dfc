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

namespace platform::linux_backend {
namespace {

constexpr int MaxPorts = 64;
constexpr int MaxComPort = 4;

struct PortEntry {
    int group;   // 0 ttyS, 1 ttyUSB, 2 ttyACM
    long number;
    char name[32];
};

// A ttyS node is a port only with a UART behind it; sysfs tells without
// opening the node (opening raises DTR and may be the system console).
bool HasUart(const char* name) {
    char path[96];
    snprintf(path, sizeof path, "/sys/class/tty/%s/type", name);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        char text[16] = {};
        const ssize_t got = read(fd, text, sizeof text - 1);
        close(fd);
        return got > 0 && atoi(text) != PORT_UNKNOWN;
    }
    snprintf(path, sizeof path, "/dev/%s", name);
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
int FindPorts(const char* devRoot, PortEntry (&entries)[MaxPorts]) {
    int count = 0;
    DIR* dev = opendir(devRoot);
    if (dev == nullptr) return 0;
    while (dirent* item = readdir(dev)) {
        PortEntry entry{};
        if (!ParseName(item->d_name, entry)) continue;
        if (entry.group == 0 && !HasUart(entry.name)) continue;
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

// The link in <devRoot>/serial/by-id that leads to `device`, "" when none does.
std::string StableName(const char* devRoot, const char* device) {
    struct stat target {};
    if (stat(device, &target) != 0) return "";
    char directory[PATH_MAX];
    snprintf(directory, sizeof directory, "%s/serial/by-id", devRoot);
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

}  // namespace

std::string ListSerialDevices(const char* devRoot) {
    PortEntry entries[MaxPorts];
    const int count = FindPorts(devRoot, entries);
    std::string text;
    for (int i = 0; i < count; ++i) {
        const std::string path = std::string(devRoot) + "/" + entries[i].name;
        text += "  " + path;
        const std::string stable = StableName(devRoot, path.c_str());
        if (!stable.empty()) text += "  " + stable;
        text += "\n";
    }
    return text;
}

ComPortPath ResolveComPort(int port, char* path, size_t size) {
    if (port < 1 || size == 0) return ComPortPath::NotFound;
    path[0] = '\0';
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
    const int count = FindPorts("/dev", entries);
    if (port > count) return ComPortPath::NotFound;
    const int length = snprintf(path, size, "/dev/%s", entries[port - 1].name);
    return length > 0 && static_cast<size_t>(length) < size ? ComPortPath::Found : ComPortPath::TooLong;
}

}  // namespace platform::linux_backend
