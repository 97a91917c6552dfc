// DeviceWatch on Linux: inotify on the device folder, its serial/by-id and
// serial/by-path and the folder of every name; a poll of the same places
// while any of them cannot be watched or a name leads outside them (a pty).
#include "platform/device_watch.h"

#include <errno.h>
#include <limits.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <thread>

namespace platform {

namespace {

constexpr std::size_t PathSize = 1024;
constexpr int RootFolders = 4;
// A burst (udev makes a node, then its links) ends once nothing more came
// for this long; at most this many rounds, so a busy folder is still told.
constexpr int SettleMilliseconds = 30;
constexpr int SettleRounds = 8;
constexpr unsigned FolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Folder {
    char path[PathSize] = {};
    int wd = -1;  // -1: not watched (missing, or no inotify)
};

std::uint64_t Mix(std::uint64_t hash, std::uint64_t value) {
    for (int i = 0; i < 8; ++i) {
        hash ^= (value >> (8 * i)) & 0xFF;
        hash *= 1099511628211ull;
    }
    return hash;
}

std::uint64_t MixStat(std::uint64_t hash, const char* path, bool follow) {
    struct stat info {};
    const int got = follow ? stat(path, &info) : lstat(path, &info);
    if (got != 0) return Mix(hash, 0);
    hash = Mix(hash, 1);
    hash = Mix(hash, static_cast<std::uint64_t>(info.st_dev));
    hash = Mix(hash, static_cast<std::uint64_t>(info.st_ino));
    hash = Mix(hash, static_cast<std::uint64_t>(info.st_rdev));
    hash = Mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_sec));
    return Mix(hash, static_cast<std::uint64_t>(info.st_mtim.tv_nsec));
}

// The folder part of `path` ("." for a bare name, "/" for one in the root).
void FolderOf(const char* path, char* folder, std::size_t size) {
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        snprintf(folder, size, ".");
        return;
    }
    const std::size_t length = slash == path ? 1 : static_cast<std::size_t>(slash - path);
    snprintf(folder, size, "%.*s", static_cast<int>(length), path);
}

}  // namespace

DeviceIdentity ResolveDevice(const char* name) {
    DeviceIdentity identity;
    struct stat info {};
    if (name == nullptr || *name == '\0' || stat(name, &info) != 0) return identity;
    identity.present = true;
    // A character device by its number, as SameDevice compares them: another
    // node made for it is the same device.
    if (S_ISCHR(info.st_mode)) {
        identity.device = static_cast<std::uint64_t>(info.st_rdev);
    } else {
        identity.device = static_cast<std::uint64_t>(info.st_dev);
        identity.node = static_cast<std::uint64_t>(info.st_ino);
    }
    return identity;
}

struct DeviceWatch::State {
    DeviceWatchSettings settings;
    char names[MaxNames][PathSize] = {};
    int nameCount = 0;
    Folder folders[RootFolders + MaxNames];
    int folderCount = 0;
    int inotifyFd = -1;
    int wakeFd = -1;
    std::atomic<bool> stop{false};
    std::atomic<bool> polling{false};
    std::atomic<std::uint64_t> changes{0};
    std::uint64_t signature = 0;
    DeviceListener* listener = nullptr;
    std::thread thread;
    alignas(inotify_event) char events[4096];

    bool AddFolder(const char* path) {
        for (int i = 0; i < folderCount; ++i)
            if (strcmp(folders[i].path, path) == 0) return true;
        if (folderCount == RootFolders + MaxNames) return false;
        const int length = snprintf(folders[folderCount].path, PathSize, "%s", path);
        if (length <= 0 || static_cast<std::size_t>(length) >= PathSize) return false;
        ++folderCount;
        return true;
    }

    bool Watched(const char* folder) const {
        for (int i = 0; i < folderCount; ++i)
            if (folders[i].wd >= 0 && strcmp(folders[i].path, folder) == 0) return true;
        return false;
    }

    // Watches every folder that can be; true when one came back (a change).
    bool WatchFolders() {
        bool added = false;
        if (inotifyFd < 0) return false;
        for (int i = 0; i < folderCount; ++i) {
            if (folders[i].wd >= 0) continue;
            folders[i].wd = inotify_add_watch(inotifyFd, folders[i].path, FolderEvents | IN_ONLYDIR);
            added |= folders[i].wd >= 0;
        }
        return added;
    }

    void Forget(int wd) {
        for (int i = 0; i < folderCount; ++i)
            if (folders[i].wd == wd) folders[i].wd = -1;
    }

    int Find(const char* path) const {
        for (int i = 0; i < folderCount; ++i)
            if (strcmp(folders[i].path, path) == 0) return i;
        return -1;
    }

    // A missing folder is seen coming back when its parent is watched (or is
    // itself missing and so seen): by-id under a missing /dev/serial.
    bool Covered(int index, int depth = 0) const {
        if (folders[index].wd >= 0) return true;
        if (depth > RootFolders) return false;
        char parent[PathSize];
        FolderOf(folders[index].path, parent, sizeof parent);
        const int at = Find(parent);
        return at >= 0 && at != index && Covered(at, depth + 1);
    }

    // The poll serves while a folder can be seen by no watch, or a name
    // leads to a device in a folder that is not watched (a pty in /dev/pts).
    bool NeedsPoll() {
        if (settings.pollOnly || inotifyFd < 0) return true;
        for (int i = 0; i < folderCount; ++i)
            if (!Covered(i)) return true;
        char target[PATH_MAX];
        char folder[PATH_MAX];
        for (int i = 0; i < nameCount; ++i) {
            if (realpath(names[i], target) == nullptr) continue;
            FolderOf(target, folder, sizeof folder);
            if (!Watched(folder)) return true;
        }
        return false;
    }

    std::uint64_t Signature() const {
        std::uint64_t hash = 1469598103934665603ull;
        for (int i = 0; i < folderCount; ++i) hash = MixStat(hash, folders[i].path, true);
        for (int i = 0; i < nameCount; ++i) {
            hash = MixStat(hash, names[i], false);
            hash = MixStat(hash, names[i], true);
        }
        return hash;
    }

    void Tell() {
        signature = Signature();
        changes.fetch_add(1);
        listener->DevicesMayHaveChanged();
    }

    // Reads what inotify has; true when something changed.
    bool DrainEvents() {
        bool any = false;
        for (;;) {
            const ssize_t got = read(inotifyFd, events, sizeof events);
            if (got <= 0) break;
            any = true;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(events + at);
                if (event->mask & IN_IGNORED) Forget(event->wd);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return any;
    }

    // Waits for more of a burst; false when stopped.
    bool Settle() {
        for (int round = 0; round < SettleRounds && !stop; ++round) {
            pollfd items[2] = {{inotifyFd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
            if (poll(items, 2, SettleMilliseconds) <= 0 || (items[1].revents & POLLIN)) break;
            DrainEvents();
        }
        return !stop;
    }

    void Run() {
        while (!stop) {
            pollfd items[2] = {{wakeFd, POLLIN, 0}, {inotifyFd, POLLIN, 0}};
            const int timeout = polling ? static_cast<int>(settings.pollMilliseconds) : -1;
            const int ready = poll(items, inotifyFd >= 0 ? 2 : 1, timeout);
            if (ready < 0 && errno != EINTR) break;
            if (stop) break;
            bool changed = false;
            if (ready > 0 && (items[0].revents & POLLIN)) {
                std::uint64_t count = 0;
                changed = read(wakeFd, &count, sizeof count) == static_cast<ssize_t>(sizeof count);
            }
            if (ready > 0 && inotifyFd >= 0 && (items[1].revents & POLLIN) && DrainEvents()) {
                if (!Settle()) break;
                changed = true;
            }
            if (WatchFolders()) changed = true;
            if (!changed && polling) changed = Signature() != signature;
            if (changed) Tell();
            polling = NeedsPoll();
        }
    }
};

DeviceWatch::DeviceWatch(const DeviceWatchSettings& settings) : state_(new State) {
    state_->settings = settings;
    // Lives as long as this object, so a Trigger racing a Stop never writes
    // to a descriptor closed (and perhaps reused) under it.
    state_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const char* root = settings.deviceRoot != nullptr ? settings.deviceRoot : "/dev";
    char path[PathSize];
    state_->AddFolder(root);
    snprintf(path, sizeof path, "%s/serial", root);
    state_->AddFolder(path);
    snprintf(path, sizeof path, "%s/serial/by-id", root);
    state_->AddFolder(path);
    snprintf(path, sizeof path, "%s/serial/by-path", root);
    state_->AddFolder(path);
}

DeviceWatch::~DeviceWatch() {
    Stop();
    if (state_->wakeFd >= 0) close(state_->wakeFd);
}

bool DeviceWatch::AddName(const char* name) {
    State& s = *state_;
    if (s.thread.joinable() || name == nullptr || *name == '\0' || s.nameCount == MaxNames) return false;
    const int length = snprintf(s.names[s.nameCount], PathSize, "%s", name);
    if (length <= 0 || static_cast<std::size_t>(length) >= PathSize) return false;
    char folder[PathSize];
    FolderOf(name, folder, sizeof folder);
    if (!s.AddFolder(folder)) return false;
    ++s.nameCount;
    return true;
}

bool DeviceWatch::Start(DeviceListener& listener) {
    State& s = *state_;
    if (s.thread.joinable()) return false;
    s.listener = &listener;
    s.stop = false;
    if (s.wakeFd < 0) return false;
    // A wake-up left from an earlier Stop is no change.
    std::uint64_t stale = 0;
    (void)!read(s.wakeFd, &stale, sizeof stale);
    if (s.inotifyFd < 0 && !s.settings.pollOnly) s.inotifyFd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Here, not on the thread: a change made once Start has returned is told.
    s.WatchFolders();
    s.signature = s.Signature();
    s.polling = s.NeedsPoll();
    s.thread = std::thread([&s] { s.Run(); });
    return true;
}

void DeviceWatch::Stop() {
    State& s = *state_;
    if (s.thread.joinable()) {
        s.stop = true;
        const std::uint64_t one = 1;
        (void)!write(s.wakeFd, &one, sizeof one);
        // Every wait of the thread ends on that wake-up.
        s.thread.join();
    }
    if (s.inotifyFd >= 0) close(s.inotifyFd);
    s.inotifyFd = -1;
    for (int i = 0; i < s.folderCount; ++i) s.folders[i].wd = -1;
}

void DeviceWatch::Trigger() {
    const int fd = state_->wakeFd;
    if (fd < 0) return;
    const std::uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

std::uint64_t DeviceWatch::Changes() const { return state_->changes.load(); }

bool DeviceWatch::Polling() const { return state_->polling.load(); }

}  // namespace platform
