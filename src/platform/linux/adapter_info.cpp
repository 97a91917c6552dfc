// The adapter behind a tty from sysfs, the console from /proc, holders from /proc/*/fd: never opening the device.
#include "platform/adapter_info.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "platform/linux/serial_device_names.h"

namespace platform {

namespace {

using linux_backend::Roots;

// The first line of a small sysfs or proc file, without its line end; "" when unreadable.
std::string FirstLine(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO that has no writer would block here, before the check
    // below could turn it down.
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return "";
    struct stat info {};
    // Only a regular file (sysfs and proc attributes are): a FIFO or device here is not read.
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        close(fd);
        return "";
    }
    char text[256] = {};
    // A single read, so a line beyond 255 bytes is cut; the last byte is kept for the terminator.
    const ssize_t got = read(fd, text, sizeof text - 1);
    close(fd);
    if (got <= 0) return "";
    text[got] = '\0';
    text[strcspn(text, "\n")] = '\0';
    return text;
}

// "/dev/ttyUSB0" gives "ttyUSB0", a name without a slash comes back whole, and a path ending in a
// slash gives "".
std::string BaseName(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Follows links to the real path; a path that cannot be resolved is returned as it was given.
std::string ResolvedPath(const char* path) {
    char resolved[PATH_MAX];
    return realpath(path, resolved) != nullptr ? resolved : path;
}

// Declared ahead because TtyName below uses it.
bool Exists(const std::string& path);

// The kernel's name of the tty behind `device`: the last part of the path it
// leads to, else (a link sysfs does not know the target of) the name given.
std::string TtyName(const char* device) {
    // When sysfs has a device for neither name the resolved one is still returned, so a result
    // here does not prove that the tty exists; ReadAdapterInfo checks that itself.
    const std::string resolved = BaseName(ResolvedPath(device));
    if (Exists(Roots().sys + "/class/tty/" + resolved + "/device")) return resolved;
    const std::string given = BaseName(device);
    return Exists(Roots().sys + "/class/tty/" + given + "/device") ? given : resolved;
}

// Text that does not fit is cut to size - 1 characters and still terminated.
void Copy(char* target, std::size_t size, const std::string& text) { snprintf(target, size, "%s", text.c_str()); }

bool Exists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

// Up from the tty's device to the USB device that carries idVendor (an
// interface, then the device: a few levels at most).
std::string UsbDeviceFolder(const std::string& ttyFolder) {
    // The device entry is a link, and cutting parts off the end only climbs the real device tree
    // once it is resolved. The sysfs root is resolved too, so that the lengths compared below
    // belong to the same form of path.
    std::string folder = ResolvedPath((ttyFolder + "/device").c_str());
    const std::string top = ResolvedPath(Roots().sys.c_str());
    // Looks at five folders at most, the starting one included, and stops at the sysfs root. From
    // .../1-2/1-2:1.0/ttyUSB0 the third look, at 1-2, finds idVendor.
    for (int level = 0; level < 5 && folder.size() > top.size(); ++level) {
        if (Exists(folder + "/idVendor")) return folder;
        const std::size_t slash = folder.rfind('/');
        if (slash == std::string::npos || slash == 0) break;
        folder.resize(slash);
    }
    return "";
}

// Compares whole words, so "ttyS1" does not match a listed "ttyS10". Empty words from repeated
// blanks are skipped.
bool IsConsoleName(const std::string& name, const std::string& consoles) {
    std::size_t at = 0;
    while (at < consoles.size()) {
        const std::size_t end = consoles.find_first_of(" \t\n", at);
        const std::string word = consoles.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (!word.empty() && word == name) return true;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return false;
}

// The names in <proc>/consoles (first word of each line) and in <sys>/class/tty/console/active.
std::string ConsoleNames() {
    std::string names = FirstLine(Roots().sys + "/class/tty/console/active");
    FILE* file = fopen((Roots().proc + "/consoles").c_str(), "re");
    if (file == nullptr) return names;
    char line[256];
    while (fgets(line, sizeof line, file) != nullptr) {
        // Cuts the line after its first word; the blank put before it when it is appended is what
        // IsConsoleName splits at.
        line[strcspn(line, " \t\n")] = '\0';
        names += std::string(" ") + line;
    }
    fclose(file);
    return names;
}

// Character devices are compared by device number, so two nodes for the same tty count as one even
// in different folders. Anything else must be the same inode on the same file system.
bool SameFile(const struct stat& a, const struct stat& b) {
    if (S_ISCHR(a.st_mode) && S_ISCHR(b.st_mode)) return a.st_rdev == b.st_rdev;
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Digits only: an empty text, a sign or a blank makes it false, which also rules out "." and ".."
// in the /proc listings.
bool IsNumber(const char* text) { return *text != '\0' && strspn(text, "0123456789") == strlen(text); }

}  // namespace

namespace linux_backend {

bool IsSystemConsole(const char* device) {
    if (device == nullptr || *device == '\0') return false;
    const std::string names = ConsoleNames();
    // Both names are tried, since the console lists may hold the name given or the one a link
    // leads to.
    const std::string given = BaseName(device);
    const std::string resolved = TtyName(device);
    if (given == "console" || resolved == "console") return true;
    return IsConsoleName(given, names) || IsConsoleName(resolved, names);
}

}  // namespace linux_backend

bool ReadAdapterInfo(const char* device, AdapterInfo& info) {
    // Cleared first, so nothing of an earlier device remains. The console flag and the stable
    // names are filled in even when the result is false for want of a sysfs device.
    info = AdapterInfo{};
    if (device == nullptr || *device == '\0') return false;
    info.systemConsole = linux_backend::IsSystemConsole(device);
    Copy(info.byId, sizeof info.byId, linux_backend::StableDeviceName(device, "by-id"));
    Copy(info.byPath, sizeof info.byPath, linux_backend::StableDeviceName(device, "by-path"));
    const std::string tty = Roots().sys + "/class/tty/" + TtyName(device);
    if (!Exists(tty + "/device")) return false;
    info.found = true;
    // A prefix test: rfind from position 0 can only match at the start, so "ttyS0" passes and
    // "ttyUSB0" does not.
    info.uart = TtyName(device).rfind("ttyS", 0) == 0;
    char link[PATH_MAX];
    // readlink adds no terminator, hence the byte held back and the one written below. The last
    // part of the link's target is the driver's name.
    const ssize_t length = readlink((tty + "/device/driver").c_str(), link, sizeof link - 1);
    if (length > 0) {
        link[length] = '\0';
        Copy(info.driver, sizeof info.driver, BaseName(link));
    }
    const std::string latency = FirstLine(tty + "/device/latency_timer");
    // Anything but plain digits leaves the field at its default, where atoi would have turned it
    // into 0.
    if (!latency.empty() && IsNumber(latency.c_str())) info.latencyTimerMs = atoi(latency.c_str());
    const std::string usb = UsbDeviceFolder(tty);
    if (!usb.empty()) {
        const std::string vendor = FirstLine(usb + "/idVendor");
        const std::string product = FirstLine(usb + "/idProduct");
        // Counts as USB only when both ids could be read. They are hexadecimal text without a
        // prefix, so "0403" becomes 1027; an unreadable one becomes 0.
        info.usb = !vendor.empty() && !product.empty();
        info.vendorId = static_cast<std::uint16_t>(strtoul(vendor.c_str(), nullptr, 16));
        info.productId = static_cast<std::uint16_t>(strtoul(product.c_str(), nullptr, 16));
        Copy(info.manufacturer, sizeof info.manufacturer, FirstLine(usb + "/manufacturer"));
        Copy(info.product, sizeof info.product, FirstLine(usb + "/product"));
        Copy(info.serial, sizeof info.serial, FirstLine(usb + "/serial"));
    }
    return true;
}

std::string LatencyTimerFix(const AdapterInfo& info) {
    if (!IsFtdi(info)) return "";
    std::string fix;
    // The first half appears only for a timer above 1 ms: with 16 it reports "still 16 ms", while
    // with 1 the udev rule stands alone.
    if (info.latencyTimerMs > 1)
        fix = "the driver did not take the low latency asked at open (latency_timer still " +
              std::to_string(info.latencyTimerMs) + " ms); ";
    char rule[256];
    snprintf(rule, sizeof rule,
             "set it to 1 ms with a udev rule: ACTION==\"add\", SUBSYSTEM==\"usb-serial\", DRIVER==\"ftdi_sio\", "
             "ATTR{latency_timer}=\"1\" in /etc/udev/rules.d/99-ftdi-latency.rules");
    return fix + rule;
}

int FindDeviceHolders(const char* device, DeviceHolder* holders, int max) {
    struct stat target {};
    // stat follows links, so a by-id name is compared as the tty it leads to.
    if (device == nullptr || stat(device, &target) != 0 || max <= 0) return 0;
    DIR* processes = opendir(Roots().proc.c_str());
    if (processes == nullptr) return 0;
    const std::string self = std::to_string(getpid());
    int count = 0;
    while (dirent* process = readdir(processes)) {
        // Checked before an entry is written, so holders[max] is not touched.
        if (count == max) break;
        // Only numeric folders are processes. Our own is left out, so a port this program has open
        // itself is not reported as held.
        if (!IsNumber(process->d_name) || self == process->d_name) continue;
        const std::string folder = Roots().proc + "/" + process->d_name + "/fd";
        DIR* descriptors = opendir(folder.c_str());
        if (descriptors == nullptr) continue;  // another user's: not ours to see
        bool holds = false;
        while (dirent* entry = readdir(descriptors)) {
            if (!IsNumber(entry->d_name)) continue;
            struct stat info {};
            // stat on a descriptor's link looks at the file it has open, which identifies the
            // device without opening it.
            if (stat((folder + "/" + entry->d_name).c_str(), &info) == 0 && SameFile(info, target)) {
                holds = true;
                // One match is enough: a process with several descriptors on the device takes one
                // entry.
                break;
            }
        }
        closedir(descriptors);
        if (!holds) continue;
        holders[count].pid = atoi(process->d_name);
        Copy(holders[count].name, sizeof holders[count].name,
             FirstLine(Roots().proc + "/" + process->d_name + "/comm"));
        ++count;
    }
    closedir(processes);
    return count;
}

bool DeviceGroup(const char* device, char* group, std::size_t size) {
    struct stat info {};
    if (device == nullptr || size == 0 || stat(device, &info) != 0) return false;
    char buffer[1024];
    // The word struct is needed because the parameter named group hides the type.
    struct group entry {};
    struct group* found = nullptr;
    // A group id without an entry returns 0 and leaves found null, so both are tested. The name
    // found lies in the local buffer and must be copied out before returning.
    if (getgrgid_r(info.st_gid, &entry, buffer, sizeof buffer, &found) != 0 || found == nullptr) return false;
    snprintf(group, size, "%s", found->gr_name);
    return true;
}

}  // namespace platform
