// DeviceWatch on Windows: a poll of the serial device map and of the names
// given, since some virtual COM port drivers announce nothing; the window's
// WM_DEVICECHANGE for the ports class reaches it as a Trigger.
#include "platform/device_watch.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/wake_event.h"

namespace platform {

namespace {

constexpr std::size_t NameSize = MAX_PATH;

std::uint64_t Mix(std::uint64_t hash, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (std::size_t i = 0; i < size; ++i) {
        hash ^= bytes[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

// "COM5" of "\\.\COM5" and "COM5": the name the system's device map knows.
const char* DosName(const char* name) { return std::strncmp(name, "\\\\.\\", 4) == 0 ? name + 4 : name; }

// The serial device map as it stands: every value's name and data.
std::uint64_t MixDeviceMap(std::uint64_t hash) {
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Hardware\\DeviceMap\\SerialComm", 0, KEY_QUERY_VALUE, &key) !=
        ERROR_SUCCESS)
        return Mix(hash, "-", 1);
    for (DWORD index = 0;; ++index) {
        char name[256];
        BYTE data[256];
        DWORD nameSize = sizeof name;
        DWORD dataSize = sizeof data;
        DWORD type = 0;
        if (RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
        hash = Mix(hash, name, nameSize);
        hash = Mix(hash, data, dataSize);
    }
    RegCloseKey(key);
    return hash;
}

}  // namespace

DeviceIdentity ResolveDevice(const char* name) {
    DeviceIdentity identity;
    if (name == nullptr || *name == '\0') return identity;
    char target[1024];
    const DWORD length = QueryDosDeviceA(DosName(name), target, sizeof target);
    if (length == 0) return identity;
    identity.present = true;
    identity.node = Mix(1469598103934665603ull, target, std::strlen(target));
    return identity;
}

struct DeviceWatch::State {
    DeviceWatchSettings settings;
    char names[MaxNames][NameSize] = {};
    int nameCount = 0;
    WakeEvent wake;
    std::atomic<bool> stop{false};
    std::atomic<bool> triggered{false};
    std::atomic<bool> running{false};
    std::atomic<std::uint64_t> changes{0};
    std::uint64_t signature = 0;
    DeviceListener* listener = nullptr;
    std::thread thread;

    std::uint64_t Signature() const {
        std::uint64_t hash = MixDeviceMap(1469598103934665603ull);
        for (int i = 0; i < nameCount; ++i) {
            const DeviceIdentity identity = ResolveDevice(names[i]);
            hash = Mix(hash, &identity.present, sizeof identity.present);
            hash = Mix(hash, &identity.node, sizeof identity.node);
        }
        return hash;
    }

    void Run() {
        const unsigned wait = (settings.pollMilliseconds == 0 ? 500u : settings.pollMilliseconds) * 1000u;
        while (!stop) {
            wake.Wait(wait);
            if (stop) break;
            const std::uint64_t now = Signature();
            const bool asked = triggered.exchange(false);
            if (!asked && now == signature) continue;
            signature = now;
            changes.fetch_add(1);
            listener->DevicesMayHaveChanged();
        }
    }
};

DeviceWatch::DeviceWatch(const DeviceWatchSettings& settings) : state_(new State) { state_->settings = settings; }

DeviceWatch::~DeviceWatch() { Stop(); }

bool DeviceWatch::AddName(const char* name) {
    State& s = *state_;
    if (s.thread.joinable() || name == nullptr || *name == '\0' || s.nameCount == MaxNames) return false;
    const int length = std::snprintf(s.names[s.nameCount], NameSize, "%s", name);
    if (length <= 0 || static_cast<std::size_t>(length) >= NameSize) return false;
    ++s.nameCount;
    return true;
}

bool DeviceWatch::Start(DeviceListener& listener) {
    State& s = *state_;
    if (s.thread.joinable()) return false;
    s.listener = &listener;
    s.stop = false;
    s.running = true;
    // Here, not on the thread: a change made once Start has returned is told.
    s.signature = s.Signature();
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void DeviceWatch::Stop() {
    State& s = *state_;
    if (!s.thread.joinable()) return;
    s.stop = true;
    s.wake.Signal();
    // The thread's one wait ends on that signal.
    s.thread.join();
    s.running = false;
}

void DeviceWatch::Trigger() {
    state_->triggered = true;
    state_->wake.Signal();
}

std::uint64_t DeviceWatch::Changes() const { return state_->changes.load(); }

bool DeviceWatch::Polling() const { return state_->running.load(); }

}  // namespace platform
