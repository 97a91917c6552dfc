// The adapter behind a COM port, read from a registry of the test's own as
// Windows keeps it (Enum\FTDIBUS and Enum\USB instances, their Device Parameters).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "platform/adapter_info.h"

namespace {

// An in-memory registry: keys by path (any case), values with their types.
class FakeRegistry final : public platform::Registry {
public:
    // The key and its parents are made first, so tests may set values in any order. Setting a name
    // again replaces its type and data. Value names keep their case, unlike key paths, so a query
    // must spell them as they were stored.
    void Value(const std::string& key, const std::string& name, std::uint32_t type, std::vector<std::uint8_t> data) {
        Add(key);
        keys_[Lower(key)].values[name] = {type, std::move(data)};
    }
    // The terminating zero is stored and counted as data: "COM3" takes 5 bytes, and a query with
    // room for 4 fails.
    void Text(const std::string& key, const std::string& name, const std::string& text) {
        std::vector<std::uint8_t> data(text.begin(), text.end());
        data.push_back(0);
        Value(key, name, platform::RegistryString, data);
    }
    // The handle is the position in open_ plus one, so the first key opened gets 1 and 0 is never
    // handed out.
    int OpenKey(const char* path, platform::RegistryAccess, platform::RegistryKey* key) override {
        const auto found = keys_.find(Lower(path));
        if (found == keys_.end()) return 0;
        open_.push_back(found->first);
        *key = open_.size();
        return 1;
    }
    // On entry size is the room in data, on success the bytes copied. A buffer too small returns 0
    // just as a missing value does, and leaves type and size as they were.
    int QueryValue(platform::RegistryKey key, const char* name, std::uint32_t* type, std::uint8_t* data,
                   std::uint32_t* size) override {
        const Key& entry = keys_[open_[key - 1]];
        const auto found = entry.values.find(name);
        if (found == entry.values.end() || found->second.second.size() > *size) return 0;
        if (type != nullptr) *type = found->second.first;
        std::copy(found->second.second.begin(), found->second.second.end(), data);
        *size = static_cast<std::uint32_t>(found->second.second.size());
        return 1;
    }
    int EnumerateSubKey(platform::RegistryKey key, std::uint32_t index, char* name, std::uint32_t size) override {
        const Key& entry = keys_[open_[key - 1]];
        // Room for the terminating null is needed, hence >=: a four-character name wants a size of
        // 5. A name that does not fit returns the same 0 as the end of the list.
        if (index >= entry.subkeys.size() || entry.subkeys[index].size() >= size) return 0;
        std::snprintf(name, size, "%s", entry.subkeys[index].c_str());
        return 1;
    }
    // Entries stay in open_ after a close, since removing one would shift the handles that follow
    // it.
    void CloseKey(platform::RegistryKey) override {}
    int QueryPlatformFamily(platform::PlatformFamily* family) override {
        *family = platform::PlatformFamily::Nt;
        return 1;
    }

private:
    struct Key {
        std::map<std::string, std::pair<std::uint32_t, std::vector<std::uint8_t>>> values;
        std::vector<std::string> subkeys;
    };
    static std::string Lower(std::string text) {
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    }
    // Works upward until it meets a key that exists or a path without a backslash. The early
    // return also keeps a parent from listing the same subkey twice. Lookups use the lowered path,
    // but the parent lists the name as it was written, so enumeration gives back "A50285BIA" in
    // capitals.
    void Add(const std::string& key) {
        if (keys_.count(Lower(key)) != 0) return;
        keys_[Lower(key)];
        const std::size_t slash = key.rfind('\\');
        if (slash == std::string::npos) return;
        Add(key.substr(0, slash));
        keys_[Lower(key.substr(0, slash))].subkeys.push_back(key.substr(slash + 1));
    }
    std::map<std::string, Key> keys_;
    std::vector<std::string> open_;
};

TEST(RegistryAdapter, AnFtdiPortsLatencyTimerIsRead) {
    FakeRegistry registry;
    const std::string ftdi = "System\\CurrentControlSet\\Enum\\FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";
    registry.Text(ftdi, "FriendlyName", "USB Serial Port (COM3)");
    registry.Text(ftdi, "Service", "FTDIBUS");
    registry.Text(ftdi + "\\Device Parameters", "PortName", "COM3");
    // Type 4 is REG_DWORD, stored low byte first, so these four bytes read as 16.
    registry.Value(ftdi + "\\Device Parameters", "LatencyTimer", 4, {16, 0, 0, 0});
    // The last part of this path is no serial number, and the key has no LatencyTimer; the
    // description expected below shows neither.
    const std::string ch340 = "System\\CurrentControlSet\\Enum\\USB\\VID_1A86&PID_7523\\5&2A1B3C4D&0&2";
    registry.Text(ch340, "FriendlyName", "USB-SERIAL CH340 (COM4)");
    registry.Text(ch340, "Service", "CH341SER_A64");
    registry.Text(ch340 + "\\Device Parameters", "PortName", "COM4");

    platform::AdapterInfo info;
    ASSERT_TRUE(platform::ReadRegistryAdapterInfo(registry, 3, info));
    EXPECT_EQ(info.latencyTimerMs, 16);
    EXPECT_TRUE(platform::IsFtdi(info));
    EXPECT_EQ(platform::AdapterDescription(info),
              "USB Serial Port (COM3) (FTDIBUS, USB 0403:6001, serial A50285BIA, latency timer 16 ms)");
    EXPECT_STREQ(info.settingsKey, ("HKLM\\" + ftdi + "\\Device Parameters").c_str());

    // The same info is filled again, so a serial or latency timer left over from COM3 would show
    // up in this description.
    ASSERT_TRUE(platform::ReadRegistryAdapterInfo(registry, 4, info));
    EXPECT_EQ(platform::AdapterDescription(info), "USB-SERIAL CH340 (COM4) (CH341SER_A64, USB 1a86:7523)");
    // No instance has COM5 as its PortName, so the search runs through both branches and finds
    // nothing.
    EXPECT_FALSE(platform::ReadRegistryAdapterInfo(registry, 5, info));
}

}  // namespace
