#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/message_target.h"

namespace platform {

// What a name leads to right now. Linux: the device file at the end of its
// links (a character device by its number, any other file by its inode);
// Windows: the COM port's device, by the system's name for it.
struct DeviceIdentity {
    bool present = false;
    std::uint64_t device = 0;
    std::uint64_t node = 0;

    bool operator==(const DeviceIdentity& other) const {
        return present == other.present && device == other.device && node == other.node;
    }
    bool operator!=(const DeviceIdentity& other) const { return !(*this == other); }
};

// Follows `name` (Linux: a path, links and all; Windows: COMn or \\.\COMn)
// to the device it leads to now. Never allocates.
DeviceIdentity ResolveDevice(const char* name);

// Told, on the watch's own thread, that the set of devices may have changed.
// Several changes close together are told once.
class DeviceListener {
public:
    virtual void DevicesMayHaveChanged() = 0;

protected:
    ~DeviceListener() = default;
};

// A listener that posts one message to a window; it posts again only after
// the window has taken the last one (Taken), so a burst of changes is one
// message however long the window takes to serve it.
class PostOnDeviceChange final : public DeviceListener {
public:
    PostOnDeviceChange(MessageTarget& target, unsigned message) : target_(target), message_(message) {}
    void DevicesMayHaveChanged() override {
        if (!pending_.exchange(true)) target_.Post(message_, 0, 0);
    }
    // The receiver, before it looks at the devices again.
    void Taken() { pending_ = false; }

private:
    MessageTarget& target_;
    unsigned message_;
    std::atomic<bool> pending_{false};
};

struct DeviceWatchSettings {
    // Linux: the folder of the device files, watched with its serial/by-id and
    // serial/by-path (those may come and go). Tests give a folder of their own.
    const char* deviceRoot = "/dev";
    // How often the poll looks (Linux: only while something cannot be
    // watched; Windows: always, as some port drivers tell nothing).
    unsigned pollMilliseconds = 500;
    // Linux: the poll alone, as where the kernel offers no watch.
    bool pollOnly = false;
};

// Watches for serial devices coming and going, and for the names given to it
// leading elsewhere: a thread of its own that tells its listener. In steady
// state it allocates nothing; Stop ends it by a flag and a wake-up, and
// every wait of the thread is bounded by that wake-up.
class DeviceWatch {
public:
    static constexpr int MaxNames = 72;

    explicit DeviceWatch(const DeviceWatchSettings& settings = DeviceWatchSettings());
    ~DeviceWatch();
    DeviceWatch(const DeviceWatch&) = delete;
    DeviceWatch& operator=(const DeviceWatch&) = delete;

    // Before Start: a name whose device matters (a by-path or by-id link,
    // any link, a device; COMn). Its folder is watched too. False when the
    // table is full or the name does not fit.
    bool AddName(const char* name);
    // Starts the thread; false when it cannot (the listener is then never told).
    bool Start(DeviceListener& listener);
    // Any thread; idempotent. Returns once the thread has ended.
    void Stop();
    // Any thread: as if the system had said that devices changed (a
    // WM_DEVICECHANGE, a test). Told like any other change.
    void Trigger();

    // Any thread: how many times the listener was told.
    std::uint64_t Changes() const;
    // Any thread, after Start: true while the thread polls (nothing else
    // tells it, or something it should watch cannot be watched).
    bool Polling() const;

    struct State;

private:
    std::unique_ptr<State> state_;
};

}  // namespace platform
