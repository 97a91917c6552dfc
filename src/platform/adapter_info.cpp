// The adapter's facts as words, and their reading from a registry (any platform's stand-in).
#include "platform/adapter_info.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"

namespace platform {

namespace {

constexpr std::uint32_t RegistryDword = 4;  // REG_DWORD

void Copy(char* target, std::size_t size, const char* text) { std::snprintf(target, size, "%s", text); }

bool StartsIgnoringCase(const char* text, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    return std::strlen(text) >= length && SameIgnoringAsciiCase(text, prefix, length);
}

bool ReadText(Registry& registry, RegistryKey key, const char* name, char* text, std::size_t size) {
    std::uint8_t data[256] = {};
    std::uint32_t type = 0;
    std::uint32_t bytes = sizeof data - 1;
    if (!registry.QueryValue(key, name, &type, data, &bytes) || type != RegistryString) return false;
    data[bytes < sizeof data ? bytes : sizeof data - 1] = 0;
    Copy(text, size, reinterpret_cast<const char*>(data));
    return true;
}

bool ReadDword(Registry& registry, RegistryKey key, const char* name, std::uint32_t& value) {
    std::uint8_t data[4] = {};
    std::uint32_t type = 0;
    std::uint32_t bytes = sizeof data;
    if (!registry.QueryValue(key, name, &type, data, &bytes) || type != RegistryDword || bytes != 4) return false;
    value = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
            static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    return true;
}

// "VID_0403+PID_6001+A50285BIA" (FTDIBUS) or "VID_1A86&PID_7523" (USB).
void ParseHardwareId(const char* name, AdapterInfo& info) {
    const char* vid = std::strstr(name, "VID_");
    const char* pid = std::strstr(name, "PID_");
    if (vid == nullptr || pid == nullptr) return;
    info.vendorId = static_cast<std::uint16_t>(std::strtoul(vid + 4, nullptr, 16));
    info.productId = static_cast<std::uint16_t>(std::strtoul(pid + 4, nullptr, 16));
    info.usb = true;
    const char* serial = std::strchr(pid, '+');
    if (serial != nullptr) Copy(info.serial, sizeof info.serial, serial + 1);
}

// The instance key `path` if its Device Parameters name COM `comNumber`.
bool InstanceOfPort(Registry& registry, const std::string& path, int comNumber, AdapterInfo& info) {
    RegistryKey parameters = 0;
    const std::string parametersPath = path + "\\Device Parameters";
    if (!registry.OpenKey(parametersPath.c_str(), RegistryAccess::QueryValue, &parameters)) return false;
    char portName[32] = {};
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "COM%d", comNumber);
    const bool match = ReadText(registry, parameters, "PortName", portName, sizeof portName) &&
                       SameIgnoringAsciiCase(portName, wanted);
    if (match) {
        std::uint32_t latency = 0;
        if (ReadDword(registry, parameters, "LatencyTimer", latency)) info.latencyTimerMs = static_cast<int>(latency);
        Copy(info.settingsKey, sizeof info.settingsKey, ("HKLM\\" + parametersPath).c_str());
    }
    registry.CloseKey(parameters);
    if (!match) return false;
    RegistryKey instance = 0;
    if (registry.OpenKey(path.c_str(), RegistryAccess::QueryValue, &instance)) {
        ReadText(registry, instance, "FriendlyName", info.friendlyName, sizeof info.friendlyName);
        ReadText(registry, instance, "Service", info.driver, sizeof info.driver);
        char text[128] = {};
        if (ReadText(registry, instance, "Mfg", text, sizeof text)) {
            // "@oem12.inf,%ftdi%;FTDI": the name follows the last ';'.
            const char* last = std::strrchr(text, ';');
            Copy(info.manufacturer, sizeof info.manufacturer, last != nullptr ? last + 1 : text);
        }
        registry.CloseKey(instance);
    }
    info.found = true;
    return true;
}

std::string SubKey(Registry& registry, RegistryKey key, std::uint32_t index) {
    char name[256] = {};
    if (!registry.EnumerateSubKey(key, index, name, sizeof name)) return "";
    name[sizeof name - 1] = '\0';
    return name;
}

bool SearchBus(Registry& registry, const char* bus, int comNumber, AdapterInfo& info) {
    RegistryKey devices = 0;
    if (!registry.OpenKey(bus, RegistryAccess::EnumerateSubKeys, &devices)) return false;
    bool found = false;
    for (std::uint32_t d = 0; !found; ++d) {
        const std::string device = SubKey(registry, devices, d);
        if (device.empty()) break;
        const std::string devicePath = std::string(bus) + "\\" + device;
        RegistryKey instances = 0;
        if (!registry.OpenKey(devicePath.c_str(), RegistryAccess::EnumerateSubKeys, &instances)) continue;
        for (std::uint32_t i = 0; !found; ++i) {
            const std::string instance = SubKey(registry, instances, i);
            if (instance.empty()) break;
            AdapterInfo candidate;
            if (!InstanceOfPort(registry, devicePath + "\\" + instance, comNumber, candidate)) continue;
            ParseHardwareId(device.c_str(), candidate);
            // A USB serial number is the instance's name where the device has one.
            if (candidate.serial[0] == '\0' && instance.find('&') == std::string::npos)
                Copy(candidate.serial, sizeof candidate.serial, instance.c_str());
            info = candidate;
            found = true;
        }
        registry.CloseKey(instances);
    }
    registry.CloseKey(devices);
    return found;
}

}  // namespace

bool IsFtdi(const AdapterInfo& info) {
    return (info.usb && info.vendorId == 0x0403) || std::strcmp(info.driver, "ftdi_sio") == 0 ||
           SameIgnoringAsciiCase(info.driver, "FTDIBUS");
}

std::string AdapterDescription(const AdapterInfo& info) {
    if (!info.found) return "";
    std::string name;
    if (info.friendlyName[0] != '\0') {
        name = info.friendlyName;
    } else {
        name = info.manufacturer;
        if (info.product[0] != '\0') name += (name.empty() ? "" : " ") + std::string(info.product);
    }
    std::string facts = info.driver;
    if (info.uart) facts = facts.empty() ? "UART" : "UART, " + facts;
    char part[64];
    if (info.usb) {
        std::snprintf(part, sizeof part, "USB %04x:%04x", info.vendorId, info.productId);
        facts += (facts.empty() ? "" : ", ") + std::string(part);
    }
    if (info.serial[0] != '\0') facts += (facts.empty() ? "serial " : ", serial ") + std::string(info.serial);
    if (info.latencyTimerMs >= 0) {
        std::snprintf(part, sizeof part, "latency timer %d ms", info.latencyTimerMs);
        facts += (facts.empty() ? "" : ", ") + std::string(part);
    }
    if (name.empty()) return facts;
    return facts.empty() ? name : name + " (" + facts + ")";
}

const char* HolderFix(const char* name) {
    if (name == nullptr) return "";
    if (StartsIgnoringCase(name, "ModemManager"))
        return "ModemManager probes new serial ports: give the adapter the udev property ID_MM_DEVICE_IGNORE=1 "
               "(ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a rule under /etc/udev/rules.d) or stop ModemManager";
    if (StartsIgnoringCase(name, "brltty"))
        return "brltty claims USB serial adapters for braille displays: remove the brltty package or disable its "
               "udev rules";
    return "";
}

bool ReadRegistryAdapterInfo(Registry& registry, int comNumber, AdapterInfo& info) {
    info = AdapterInfo{};
    if (comNumber < 1) return false;
    return SearchBus(registry, "System\\CurrentControlSet\\Enum\\FTDIBUS", comNumber, info) ||
           SearchBus(registry, "System\\CurrentControlSet\\Enum\\USB", comNumber, info);
}

}  // namespace platform
