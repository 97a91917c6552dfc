#include "platform/registry.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <mutex>

#include "platform/linux/serial_device_names.h"

namespace platform {
namespace {

constexpr RegistryKey DeviceMapKey = 1;
constexpr int MaxComPort = 4;

// COM n leads to a device: its path resolves and names something that exists.
bool ComPortPresent(int port, char* device, std::size_t size) {
    return linux_backend::ResolveComPort(port, device, size) == linux_backend::ComPortPath::Found &&
           access(device, F_OK) == 0;
}

// Presents the serial ports found as the NT family's serial device map: one
// value Serial0, Serial1, ... per COM n (1 to 4) that resolves to a port, in
// order, with the data "COM<n>"; a named device that does not exist is no
// port. Nothing else exists.
class LinuxRegistry final : public Registry {
public:
    int OpenKey(const char* path, RegistryAccess, RegistryKey* key) override {
        if (path == nullptr || key == nullptr || strcasecmp(path, "Hardware\\DeviceMap\\SerialComm") != 0) return 0;
        std::lock_guard<std::mutex> guard(lock_);
        count_ = 0;
        char device[256];
        for (int port = 1; port <= MaxComPort; ++port)
            if (ComPortPresent(port, device, sizeof device)) ports_[count_++] = port;
        *key = DeviceMapKey;
        return 1;
    }

    int QueryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) override {
        if (key != DeviceMapKey || name == nullptr || size == nullptr) return 0;
        if (strncasecmp(name, "Serial", 6) != 0) return 0;
        const char* digits = name + 6;
        if (*digits == '\0' || strspn(digits, "0123456789") != strlen(digits) || strlen(digits) > 2) return 0;
        const int index = atoi(digits);
        if (digits[0] == '0' && digits[1] != '\0') return 0;  // "Serial01" is another name
        std::lock_guard<std::mutex> guard(lock_);
        if (index >= count_) return 0;
        char text[8];
        const int length = snprintf(text, sizeof text, "COM%d", ports_[index]);
        const auto needed = static_cast<std::uint32_t>(length + 1);
        if (type != nullptr) *type = RegistryString;
        if (data == nullptr) {
            *size = needed;
            return 1;
        }
        if (*size < needed) return 0;
        memcpy(data, text, needed);
        *size = needed;
        return 1;
    }

    int EnumerateSubKey(RegistryKey, std::uint32_t, char*, std::uint32_t) override { return 0; }
    void CloseKey(RegistryKey) override {}

    int QueryPlatformFamily(PlatformFamily* family) override {
        if (family == nullptr) return 0;
        *family = PlatformFamily::Nt;
        return 1;
    }

private:
    std::mutex lock_;
    int ports_[MaxComPort] = {};
    int count_ = 0;
};

}  // namespace

int QueryComPortPresence(std::uint32_t* mask) {
    if (mask == nullptr) return 0;
    *mask = 0;
    char device[256];
    for (int port = 1; port <= MaxComPort; ++port)
        if (ComPortPresent(port, device, sizeof device)) *mask |= 1u << (port - 1);
    return 1;
}

Registry& SystemRegistry() {
    static LinuxRegistry registry;
    return registry;
}

}  // namespace platform
