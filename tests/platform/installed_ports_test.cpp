// Counting installed ports over an in-memory registry (both platform
// families), and Linux's answer to which COM ports have a device.
#include <pty.h>
#include <stdlib.h>
#include <strings.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/installed_ports.h"
#include "platform/serial_ports.h"

using platform::PlatformFamily;
using platform::RegistryAccess;
using platform::RegistryKey;

namespace {

// The cast to unsigned char matters because tolower is undefined for a negative char, which a byte
// above 0x7F can be.
std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return text;
}

// Keys sit in a map by lower-case path, so paths match in either case. A test fills the keys,
// hands the registry to the count, then checks the result along with what was opened and whether
// it was closed again.
class MemoryRegistry : public platform::Registry {
public:
    struct Key {
        std::vector<std::pair<std::string, std::string>> values;  // name, REG_SZ text
        std::vector<std::string> subkeys;
        bool opens = true;
    };
    std::map<std::string, Key> keys;  // by lower-case path
    int versionResult = 1;
    PlatformFamily family = PlatformFamily::Nt;
    // OpenKey logs here before it looks the path up, so attempts that fail are listed too, in call
    // order.
    std::vector<std::string> opened;  // "path access"
    // Up by one for each successful open and down by one for each close, so 0 after a count means
    // that opens and closes balance.
    int openKeys = 0;

    // Creates the key on first use and returns the existing one after that, so a test can call it
    // again to change a key already set up.
    Key& Add(const std::string& path) { return keys[Lower(path)]; }

    int OpenKey(const char* path, RegistryAccess access, RegistryKey* key) override {
        opened.push_back(std::string(path) + (access == RegistryAccess::QueryValue ? " query" : " enumerate"));
        auto found = keys.find(Lower(path));
        if (found == keys.end() || !found->second.opens) return 0;
        // The handle is the new length of this list, so the first open gives 1 and 0 is never
        // handed out. Nothing is removed on close, which keeps later handles distinct.
        handles_.push_back(&found->second);
        *key = handles_.size();
        ++openKeys;
        return 1;
    }
    int QueryValue(RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) override {
        // The size is overwritten below with the length of the text found, so a caller must set it
        // back to 128 before each further query.
        EXPECT_EQ(*size, 128u) << "each query offers the whole buffer";
        for (const auto& [valueName, text] : handles_.at(key - 1)->values) {
            if (strcasecmp(valueName.c_str(), name) != 0) continue;
            // The terminating NUL counts towards the size: "COM1" needs 5 bytes and reports 5.
            if (text.size() + 1 > *size) return 0;
            std::memcpy(data, text.c_str(), text.size() + 1);
            *size = static_cast<std::uint32_t>(text.size() + 1);
            if (type) *type = platform::RegistryString;
            return 1;
        }
        return 0;
    }
    int EnumerateSubKey(RegistryKey key, std::uint32_t index, char* name, std::uint32_t size) override {
        EXPECT_EQ(size, 256u);
        const auto& subkeys = handles_.at(key - 1)->subkeys;
        // An index past the last subkey returns 0, which is how a caller learns that the list has
        // ended.
        if (index >= subkeys.size() || subkeys[index].size() + 1 > size) return 0;
        std::memcpy(name, subkeys[index].c_str(), subkeys[index].size() + 1);
        return 1;
    }
    void CloseKey(RegistryKey) override { --openKeys; }
    int QueryPlatformFamily(PlatformFamily* result) override {
        *result = family;
        return versionResult;
    }

private:
    // Points into the map's nodes, which stay in place when further keys are added.
    std::vector<Key*> handles_;
};

const char DeviceMap[] = "Hardware\\DeviceMap\\SerialComm";
const char PortClass[] = "System\\CurrentControlSet\\Services\\Class\\Ports";

// Port numbers follow list position, not the digit in the name: {"Serial0", "Serial2"} become COM1
// and COM2.
MemoryRegistry WithDeviceMap(std::vector<std::string> names) {
    MemoryRegistry registry;
    auto& key = registry.Add(DeviceMap);
    int n = 1;
    for (const auto& name : names) key.values.push_back({name, "COM" + std::to_string(n++)});
    return registry;
}

MemoryRegistry WithPortClass(std::vector<std::pair<std::string, std::string>> entries) {
    MemoryRegistry registry;
    registry.family = PlatformFamily::Older;
    auto& list = registry.Add(PortClass);
    for (const auto& [subkey, description] : entries) {
        list.subkeys.push_back(subkey);
        auto& entry = registry.Add(std::string(PortClass) + "\\" + subkey);
        // With "-" the subkey exists and opens, but a query for DriverDesc finds nothing.
        if (description != "-") entry.values.push_back({"DriverDesc", description});
    }
    return registry;
}

}  // namespace

TEST(PortDiscovery, NtFamilyCountsConsecutiveSerialValues) {
    struct Case {
        const char* name;
        std::vector<std::string> values;
        int count;
    };
    // A count of zero comes back as 4. The "other names only" case has Serial1 but no Serial0, so
    // counting stops before the first port.
    const Case cases[] = {
        {"two ports", {"Serial0", "Serial1"}, 2},
        {"a gap ends the count", {"Serial0", "Serial2"}, 1},
        {"other names only", {"Serial1", "Modem0", "COM1"}, 4},
        {"empty map", {}, 4},
        {"five ports", {"Serial0", "Serial1", "Serial2", "Serial3", "Serial4"}, 5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistry registry = WithDeviceMap(c.values);
        EXPECT_EQ(CountInstalledPorts(registry), c.count);
        EXPECT_EQ(registry.opened.front(), std::string(DeviceMap) + " query");
        EXPECT_EQ(registry.openKeys, 0);
    }
}

TEST(PortDiscovery, UnreadableRegistryMeansFourPorts) {
    MemoryRegistry missingMap;
    EXPECT_EQ(CountInstalledPorts(missingMap), 4);
    MemoryRegistry missingClass;
    missingClass.family = PlatformFamily::Older;
    EXPECT_EQ(CountInstalledPorts(missingClass), 4);
    // A failed version query is taken as the older family.
    MemoryRegistry failedVersion = WithPortClass({{"0000", "Communications Port"}});
    failedVersion.versionResult = 0;
    // The family is still written when the query fails. There is no device map here, so believing
    // Nt would give 4 instead of 1.
    failedVersion.family = PlatformFamily::Nt;
    EXPECT_EQ(CountInstalledPorts(failedVersion), 1);
}

TEST(PortDiscovery, OlderFamilyCountsCommunicationsPortDrivers) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, std::string>> entries;  // "-": no DriverDesc
        int count;
    };
    const Case cases[] = {
        {"two ports and a printer port",
         {{"0000", "Printer Port"}, {"0001", "Communications Port"}, {"0002", "Communications Port"}},
         2},
        {"case does not matter", {{"0000", "COMMUNICATIONS PORT"}}, 1},
        {"missing or other descriptions pass over", {{"0000", "-"}, {"0001", "Communications Port 2"}}, 4},
        {"none", {}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryRegistry registry = WithPortClass(c.entries);
        EXPECT_EQ(CountInstalledPorts(registry), c.count);
        EXPECT_EQ(registry.opened.front(), std::string(PortClass) + " enumerate");
        // Entry 0 is the class key itself, so open number i belongs to subkey i - 1.
        for (std::size_t i = 1; i < registry.opened.size(); ++i)
            EXPECT_EQ(registry.opened[i], std::string(PortClass) + "\\" + c.entries[i - 1].first + " query");
        EXPECT_EQ(registry.openKeys, 0);
    }
}

TEST(PortDiscovery, OlderFamilySkipsEntriesThatDoNotOpen) {
    MemoryRegistry registry = WithPortClass({{"0000", "Communications Port"}, {"0001", "Communications Port"}});
    // The description stays in place, so a result of 2 would mean the failed open had been
    // ignored.
    registry.Add(std::string(PortClass) + "\\0000").opens = false;
    EXPECT_EQ(CountInstalledPorts(registry), 1);
}

TEST(PortDiscovery, LinuxTellsEachNamedPortWithADeviceOnItsOwn) {
    // Every COM n is named, so no real port of the machine is looked at.
    int masters[3];
    char names[3][128];
    for (int i = 0; i < 3; ++i) {
        int slave;
        ASSERT_EQ(openpty(&masters[i], &slave, names[i], nullptr, nullptr), 0);
        // The open master keeps the terminal's device path in existence, so the slave descriptor
        // is not needed.
        close(slave);
    }
    setenv("COMFLASH_COM1", names[0], 1);
    setenv("COMFLASH_COM2", "/dev/comflash-no-such-port", 1);  // named, but no port
    setenv("COMFLASH_COM3", names[1], 1);
    setenv("COMFLASH_COM4", names[2], 1);
    // Bit n - 1 stands for COM n: COM1, COM3 and COM4 give 1 + 4 + 8, and COM2 leaves its bit
    // clear.
    EXPECT_EQ(platform::ComPortsWithDevice(), 0b1101u);
    // The terminal behind names[2] is still open, so only the changed variable can clear COM4's
    // bit.
    setenv("COMFLASH_COM4", "/dev/comflash-no-such-port", 1);
    EXPECT_EQ(platform::ComPortsWithDevice(), 0b0101u);
    for (int i = 0; i < 3; ++i) close(masters[i]);
    // The environment belongs to the whole process, so names left set would reach tests that run
    // later.
    unsetenv("COMFLASH_COM1");
    unsetenv("COMFLASH_COM2");
    unsetenv("COMFLASH_COM3");
    unsetenv("COMFLASH_COM4");
}
