// The adapter behind a COM port from the registry's device data; Windows has no console port to avoid.
#include "platform/adapter_info.h"

#include <cstdlib>
#include <cstring>

#include "platform/ascii_case.h"

namespace platform {

namespace {

// n of "COMn" or "\\.\COMn", 0 for any other name.
int ComNumberOf(const char* device) {
    if (std::strncmp(device, "\\\\.\\", 4) == 0) device += 4;
    if (std::strlen(device) < 4 || !SameIgnoringAsciiCase(device, "COM", 3)) return 0;
    const char* digits = device + 3;
    if (std::strspn(digits, "0123456789") != std::strlen(digits)) return 0;
    return std::atoi(digits);
}

}  // namespace

bool ReadAdapterInfo(const char* device, AdapterInfo& info) {
    info = AdapterInfo{};
    if (device == nullptr) return false;
    return ReadRegistryAdapterInfo(SystemRegistry(), ComNumberOf(device), info);
}

std::string LatencyTimerFix(const AdapterInfo& info) {
    if (!IsFtdi(info)) return "";
    std::string fix =
        "set it to 1 ms in Device Manager: Ports (COM & LPT), the adapter's port, Properties, Port Settings, "
        "Advanced..., Latency Timer (msec)";
    if (info.settingsKey[0] != '\0')
        fix += std::string(", or as the DWORD LatencyTimer in ") + info.settingsKey + " (administrator rights), then replug";
    return fix;
}

int FindDeviceHolders(const char*, DeviceHolder*, int) { return 0; }

bool DeviceGroup(const char*, char*, std::size_t) { return false; }

}  // namespace platform
