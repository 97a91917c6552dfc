// The Win32 backends of the small platform interfaces, on the real system calls.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/clock.h"
#include "platform/comm_device.h"
#include "platform/debug_output.h"
#include "platform/device_watch.h"
#include "platform/file.h"
#include "platform/registry.h"

namespace {

namespace fs = std::filesystem;

// The clock is the multimedia timer: a reading lies between two direct ones.
TEST(Win32Clock, ReadsTheMultimediaTimer) {
    HMODULE winmm = LoadLibraryA("winmm.dll");
    ASSERT_NE(winmm, nullptr);
    // The function is looked up at run time, so its address comes from the same winmm.dll that the
    // system loads. The step through void* avoids a direct cast between unrelated function types.
    auto timeGetTime = reinterpret_cast<DWORD(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(winmm, "timeGetTime")));
    ASSERT_NE(timeGetTime, nullptr);
    for (int i = 0; i < 1000; ++i) {
        const DWORD before = timeGetTime();
        const std::uint32_t now = platform::MillisecondClock();
        const DWORD after = timeGetTime();
        // With before at 0xFFFFFFFE, now at 1 and after at 2, the differences are 3 and 4 and the
        // check holds. A reading earlier than before turns into a huge difference and fails.
        ASSERT_LE(now - before, after - before);  // unsigned: also right across a wrap
    }
    FreeLibrary(winmm);
}

TEST(Win32DebugOutput, CopiedToStandardErrorOnlyWhenAsked) {
    // Cleared first, so that a value inherited from the caller's environment does not decide the
    // result.
    SetEnvironmentVariableA("COMFLASH_DEBUG", nullptr);
    testing::internal::CaptureStderr();
    platform::DebugOutput("Port Opened\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    // Set after a first call in the same process: an answer remembered from that call would fail
    // the next expectation.
    SetEnvironmentVariableA("COMFLASH_DEBUG", "1");
    testing::internal::CaptureStderr();
    platform::DebugOutput("Port Closed\n");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Port Closed\n");
    SetEnvironmentVariableA("COMFLASH_DEBUG", nullptr);
}

class Win32FileTest : public testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of one another's
        // directory.
        directory_ = fs::temp_directory_path() / ("comflash-file-" + std::to_string(GetCurrentProcessId()));
        fs::create_directories(directory_);
        path_ = (directory_ / "image.bin").string();
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // a test opens the file.
        std::ofstream(path_, std::ios::binary) << std::string("\x01\x02\x03\x04\x05", 5);
    }
    void TearDown() override { fs::remove_all(directory_); }
    fs::path directory_;
    std::string path_;
};

TEST_F(Win32FileTest, ReadsAWholeFile) {
    platform::File file;
    ASSERT_TRUE(file.Open(path_.c_str()));
    std::uint64_t size = 0;
    ASSERT_TRUE(file.Size(size));
    EXPECT_EQ(size, 5u);
    unsigned char bytes[16] = {};
    EXPECT_EQ(file.Read(bytes, sizeof bytes), 5u);  // short only at the end
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[4], 5);
    file.Close();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_FALSE(file.Size(size));
}

// No sharing: while the file is open, neither another File nor any other
// open of it succeeds; once closed it opens again.
TEST_F(Win32FileTest, OpenWithoutSharing) {
    platform::File first;
    ASSERT_TRUE(first.Open(path_.c_str()));
    platform::File second;
    EXPECT_FALSE(second.Open(path_.c_str()));
    // This request offers read and write sharing itself, so a refusal must come from the way the
    // first File holds the file.
    HANDLE other = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(other, INVALID_HANDLE_VALUE);
    if (other != INVALID_HANDLE_VALUE) CloseHandle(other);
    first.Close();
    // The same object failed to open above, so this also shows that a refused Open leaves it
    // usable.
    EXPECT_TRUE(second.Open(path_.c_str()));
}

TEST_F(Win32FileTest, RefusesWhatIsNotAnExistingFile) {
    platform::File file;
    // Both strings are named because the list below holds raw pointers into them.
    const std::string missing = (directory_ / "missing.bin").string();
    const std::string folder = directory_.string();
    // NUL is a device that Windows can open like a file, so refusing it takes more than a failed
    // system call.
    for (const char* name : {missing.c_str(), folder.c_str(), "", "NUL"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(file.Open(name));
        EXPECT_FALSE(file.IsOpen());
    }
    EXPECT_FALSE(file.Open(nullptr));
    EXPECT_FALSE(fs::exists(missing));  // open existing only: nothing is created
}

// Reads a temporary key that the test makes under HKEY_LOCAL_MACHINE (the
// prefix's registry under Wine).
class Win32RegistryTest : public testing::Test {
protected:
    static constexpr const char* Path = "Software\\comflash-test";
    void SetUp() override {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, Path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
            ERROR_SUCCESS) {
            // Skipping in SetUp leaves out the test body, but TearDown still runs; deleting a key
            // that is not there merely returns an error.
            GTEST_SKIP() << "HKEY_LOCAL_MACHINE is not writable here";
        }
        const char text[] = "Communications Port";
        // sizeof counts the terminating zero: 19 characters and the zero make the 20 bytes that
        // the query is expected to report.
        RegSetValueExA(key, "DriverDesc", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
        HKEY sub = nullptr;
        for (const char* name : {"0000", "0001"}) {
            RegCreateKeyExA(key, name, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
            RegCloseKey(sub);
        }
        RegCloseKey(key);
    }
    // The key has subkeys, which a plain RegDeleteKey would refuse to remove along with it.
    void TearDown() override { RegDeleteTreeA(HKEY_LOCAL_MACHINE, Path); }
};

TEST_F(Win32RegistryTest, QueriesValuesAndSubKeys) {
    platform::Registry& registry = platform::SystemRegistry();
    platform::RegistryKey key = 0;
    // The path differs in case from the one created, as registry key names ignore case. These
    // calls answer 1 for success, unlike the Win32 functions, whose success code is 0.
    ASSERT_EQ(registry.OpenKey("SOFTWARE\\COMFLASH-TEST", platform::RegistryAccess::QueryValue, &key), 1);
    std::uint8_t data[128] = {};
    std::uint32_t size = sizeof data, type = 0;
    ASSERT_EQ(registry.QueryValue(key, "DriverDesc", &type, data, &size), 1);
    EXPECT_EQ(type, platform::RegistryString);
    EXPECT_EQ(size, 20u);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "Communications Port");
    size = 8;  // too small: refused
    EXPECT_EQ(registry.QueryValue(key, "DriverDesc", nullptr, data, &size), 0);
    // The size goes in as the buffer's capacity and comes back as the value's length, so it is set
    // anew before another query.
    size = sizeof data;
    EXPECT_EQ(registry.QueryValue(key, "Serial0", nullptr, data, &size), 0);
    registry.CloseKey(key);

    ASSERT_EQ(registry.OpenKey(Path, platform::RegistryAccess::EnumerateSubKeys, &key), 1);
    char name[256];
    ASSERT_EQ(registry.EnumerateSubKey(key, 0, name, sizeof name), 1);
    EXPECT_STREQ(name, "0000");
    ASSERT_EQ(registry.EnumerateSubKey(key, 1, name, sizeof name), 1);
    EXPECT_STREQ(name, "0001");
    // The fixture made two subkeys, at indexes 0 and 1; index 2 is the first past the end, which
    // is how an enumeration finds its stop.
    EXPECT_EQ(registry.EnumerateSubKey(key, 2, name, sizeof name), 0);
    registry.CloseKey(key);
    EXPECT_EQ(registry.OpenKey("Software\\comflash-test\\missing", platform::RegistryAccess::QueryValue, &key), 0);
}

TEST(Win32Registry, WindowsIsTheNtFamily) {
    // Starts as the wrong answer, so a call that reports success without writing the family fails.
    platform::PlatformFamily family = platform::PlatformFamily::Older;
    ASSERT_EQ(platform::SystemRegistry().QueryPlatformFamily(&family), 1);
    EXPECT_EQ(family, platform::PlatformFamily::Nt);
}

// Ports that are not there; the test prefix maps no real port (see
// scripts/test-windows.sh), so nothing here can reach a real serial line.
TEST(Win32CommDevice, MissingPortIsReportedAsMissing) {
    auto device = platform::CreateCommDevice();
    for (const int port : {57, 200}) {
        EXPECT_EQ(device->Open(port), platform::CommOpenResult::Missing) << "COM" << port;
        EXPECT_FALSE(device->IsOpen());
    }
    device->Close();  // safe when closed
    EXPECT_NE(device->CreateTransfer(), nullptr);
}

namespace device_watch {

// Counts what the watch tells.
struct Counter final : platform::DeviceListener {
    // Atomic because the test thread reads it while sleeping between checks, so the notifications
    // have to arrive on another thread.
    std::atomic<int> told{0};
    void DevicesMayHaveChanged() override { ++told; }
};

// Waits until the count has passed `seen`, for at least 20 seconds (4000 sleeps of 5 ms) before
// giving up. With 3 seen, 4 and 5 both satisfy it, so several notifications for one change do no
// harm.
bool WaitBeyond(const Counter& counter, int seen) {
    for (int i = 0; i < 4000 && counter.told.load() <= seen; ++i) Sleep(5);
    return counter.told.load() > seen;
}

// The serial device map, opened for writing (made when the prefix has none).
struct DeviceMap {
    HKEY key = nullptr;
    bool made = false;
    DeviceMap() {
        DWORD disposition = 0;
        // Volatile, as the system's own Hardware branch is: a stable key cannot be created under a
        // volatile parent.
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE | KEY_QUERY_VALUE, nullptr, &key, &disposition);
        // A failed create leaves the disposition at 0, which does not count as made.
        made = disposition == REG_CREATED_NEW_KEY;
    }
    ~DeviceMap() {
        if (key != nullptr) RegCloseKey(key);
        // A map that existed beforehand belongs to the system and stays; just the key made here is
        // removed.
        if (made) RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm");
    }
};

// A port driver that announces nothing: only the poll sees its entry in the device map.
TEST(Win32DeviceWatch, ThePollSeesThePortsOfTheDeviceMapComeAndGo) {
    // Declared before the watch, so it is destroyed after it and the key outlives the polling.
    DeviceMap map;
    ASSERT_NE(map.key, nullptr);
    const std::string value = "\\Device\\ComflashTest" + std::to_string(GetCurrentProcessId());
    platform::DeviceWatchSettings settings;
    settings.pollMilliseconds = 20;
    platform::DeviceWatch watch(settings);
    Counter counter;
    ASSERT_TRUE(watch.Start(counter));
    EXPECT_TRUE(watch.Polling());

    // Read before the registry is changed. Taken afterwards, it could already include the
    // notification, and the wait would run out.
    int seen = counter.told.load();
    const char port[] = "COM77";
    ASSERT_EQ(RegSetValueExA(map.key, value.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(port), sizeof port),
              ERROR_SUCCESS);
    EXPECT_TRUE(WaitBeyond(counter, seen)) << "a port added";
    seen = counter.told.load();
    ASSERT_EQ(RegDeleteValueA(map.key, value.c_str()), ERROR_SUCCESS);
    EXPECT_TRUE(WaitBeyond(counter, seen)) << "a port removed";
    seen = counter.told.load();
    // Nothing in the map changes here, so the notification has to come from the trigger itself.
    watch.Trigger();
    EXPECT_TRUE(WaitBeyond(counter, seen)) << "a trigger (the window's WM_DEVICECHANGE)";
    // Stopped before the two counts are compared, since a notification between the two reads would
    // make them differ.
    watch.Stop();
    EXPECT_EQ(watch.Changes(), static_cast<std::uint64_t>(counter.told.load()));
}

TEST(Win32DeviceWatch, ACOMNameResolvesToItsDosDevice) {
    EXPECT_FALSE(platform::ResolveDevice("COM199").present);
    EXPECT_FALSE(platform::ResolveDevice("").present);
    // Compares the two spellings with each other instead of expecting a port, so it holds whether
    // or not COM1 exists.
    EXPECT_EQ(platform::ResolveDevice("COM1"), platform::ResolveDevice("\\\\.\\COM1"));
}

}  // namespace device_watch

}  // namespace
