// CountInstalledPorts: the registry's count of serial ports, read the way of each platform family.
#include "platform/installed_ports.h"

#include <cstdio>
#include <string>
#include <vector>

#include "platform/ascii_case.h"

using namespace platform;

namespace {

// Returned both when a key does not open and when a count comes to zero, so a caller cannot tell
// either case from four real ports.
constexpr int UnknownPortCount = 4;

int CountDeviceMapPorts(Registry& registry) {
    RegistryKey key = 0;
    if (!registry.OpenKey("Hardware\\DeviceMap\\SerialComm", RegistryAccess::QueryValue, &key))
        return UnknownPortCount;
    int count = 0;
    // The first name that cannot be read ends the count: with Serial0, Serial1 and Serial3 present
    // the result is 2. The size is set anew each round because the query receives its address.
    for (;;) {
        char name[32];
        std::snprintf(name, sizeof name, "Serial%d", count);
        std::uint8_t data[128];
        std::uint32_t type = 0;
        std::uint32_t size = sizeof data;
        if (!registry.QueryValue(key, name, &type, data, &size)) break;
        ++count;
    }
    registry.CloseKey(key);
    return count == 0 ? UnknownPortCount : count;
}

int CountPortClassEntries(Registry& registry) {
    static const char ClassKey[] = "System\\CurrentControlSet\\Services\\Class\\Ports";
    RegistryKey key = 0;
    if (!registry.OpenKey(ClassKey, RegistryAccess::EnumerateSubKeys, &key)) return UnknownPortCount;
    // The names are gathered first, so the class key is closed before the entries are opened one
    // by one.
    std::vector<std::string> names;
    for (std::uint32_t index = 0;; ++index) {
        char name[256];
        if (!registry.EnumerateSubKey(key, index, name, sizeof name)) break;
        name[sizeof name - 1] = '\0';
        names.emplace_back(name);
    }
    registry.CloseKey(key);

    int count = 0;
    for (const std::string& name : names) {
        // Holds the longest result: the class key with its terminator, one backslash and a name of
        // up to 255 characters.
        char path[sizeof ClassKey + 1 + 256];
        std::snprintf(path, sizeof path, "%s\\%s", ClassKey, name.c_str());
        RegistryKey entry = 0;
        // An entry that does not open is passed over and the rest still count.
        if (!registry.OpenKey(path, RegistryAccess::QueryValue, &entry)) continue;
        // One byte more than offered, so the text always ends.
        char text[129] = {};
        std::uint32_t type = 0;
        std::uint32_t size = 128;
        if (registry.QueryValue(entry, "DriverDesc", &type, reinterpret_cast<std::uint8_t*>(text), &size) &&
            SameIgnoringAsciiCase(text, "Communications Port"))
            ++count;
        registry.CloseKey(entry);
    }
    return count == 0 ? UnknownPortCount : count;
}

}  // namespace

int CountInstalledPorts(Registry& registry) {
    PlatformFamily family = PlatformFamily::Older;
    // Set again on failure, so that nothing the failed query may have stored decides the branch.
    if (!registry.QueryPlatformFamily(&family)) family = PlatformFamily::Older;
    return family == PlatformFamily::Nt ? CountDeviceMapPorts(registry) : CountPortClassEntries(registry);
}
