// The device watch against a device folder of the test's own: links made,
// removed and re-pointed, folders that come and go; by inotify and by the poll.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "platform/device_watch.h"

namespace {

using platform::DeviceIdentity;
using platform::DeviceWatch;
using platform::DeviceWatchSettings;
using platform::ResolveDevice;

// Upper bound for one wait; a notice ends the wait early, so only a change that is never told
// costs the full time.
constexpr auto Limit = std::chrono::seconds(20);

// Counts what it is told and lets the test wait for the next one.
class CountingListener final : public platform::DeviceListener {
public:
    void DevicesMayHaveChanged() override {
        std::lock_guard<std::mutex> lock(mutex_);
        ++told_;
        changed_.notify_all();
    }
    int Told() {
        std::lock_guard<std::mutex> lock(mutex_);
        return told_;
    }
    // Waits until it was told more than `seen` times; false at the limit.
    bool WaitBeyond(int seen) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested under the lock before sleeping, so a notice that came before
        // this call is not lost, and a spurious wake-up does not end the wait.
        return changed_.wait_for(lock, Limit, [&] { return told_ > seen; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int told_ = 0;
};

// A temporary folder that plays the device folder and is deleted with its contents at the end of
// the test. The names given to its methods are relative to it.
class DeviceRoot {
public:
    DeviceRoot() {
        char pattern[] = "/tmp/comflash-devroot-XXXXXX";
        // On failure the path stays empty: the fixture's SetUp asserts on that, and the destructor
        // then deletes nothing.
        if (mkdtemp(pattern) != nullptr) path_ = pattern;
    }
    ~DeviceRoot() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string At(const std::string& name) const { return path_ + "/" + name; }
    // Makes one level only, so a parent must be made first: "serial" before "serial/by-path".
    void Folder(const std::string& name) const { mkdir(At(name).c_str(), 0700); }
    // rmdir takes only an empty folder, so links inside must be removed first. A failure is not
    // reported here.
    void RemoveFolder(const std::string& name) const { rmdir(At(name).c_str()); }
    // A stand-in for a device node: a file the test owns.
    void Device(const std::string& name) const {
        FILE* file = fopen(At(name).c_str(), "w");
        if (file != nullptr) fclose(file);
    }
    void Remove(const std::string& name) const { unlink(At(name).c_str()); }
    // Makes or re-points `link` at `target`, as udev does: a new link renamed over the old.
    void Link(const std::string& link, const std::string& target) const {
        const std::string temporary = At(link) + ".new";
        // A leftover temporary link would make symlink fail with EEXIST.
        unlink(temporary.c_str());
        ASSERT_EQ(symlink(target.c_str(), temporary.c_str()), 0);
        // rename replaces the old link in one step, so the name never goes missing while it is
        // re-pointed. A failed ASSERT in this helper ends only the helper; the calling test goes
        // on.
        ASSERT_EQ(rename(temporary.c_str(), At(link).c_str()), 0);
    }

private:
    std::string path_;
};

struct WatchMode {
    const char* name;
    bool pollOnly;
};

void PrintTo(const WatchMode& mode, std::ostream* out) { *out << mode.name; }

// Runs each test once by inotify and once by the poll. The watch is a local of the test body, so
// it is destroyed before `root` and before the path that `settings` points to.
class DeviceWatchTest : public ::testing::TestWithParam<WatchMode> {
protected:
    void SetUp() override {
        ASSERT_FALSE(root.Path().empty());
        // Points into the string held by `root`, which is not changed after its construction.
        settings.deviceRoot = root.Path().c_str();
        settings.pollMilliseconds = 20;
        settings.pollOnly = GetParam().pollOnly;
    }

    // Does `change`, then waits until the watch has told of it.
    void ExpectTold(DeviceWatch& watch, CountingListener& listener, const std::function<void()>& change,
                    const char* what) {
        // Both counts are taken before the change. Read afterwards, they could already include its
        // notice, and the wait would then run to its limit.
        const int before = listener.Told();
        const std::uint64_t changes = watch.Changes();
        change();
        EXPECT_TRUE(listener.WaitBeyond(before)) << what;
        // The watch's own counter must move together with the listener's. Only a rise is required,
        // since one change may consist of several file operations.
        EXPECT_GT(watch.Changes(), changes) << what;
    }

    DeviceRoot root;
    DeviceWatchSettings settings;
};

TEST_P(DeviceWatchTest, LinksThatComeGoAndLeadElsewhereAreTold) {
    root.Folder("serial");
    root.Folder("serial/by-path");
    root.Device("ttyUSB0");
    root.Device("ttyUSB1");
    const std::string link = root.At("serial/by-path/pci-0:1.0-port0");

    DeviceWatch watch(settings);
    ASSERT_TRUE(watch.AddName(link.c_str()));
    CountingListener listener;
    ASSERT_TRUE(watch.Start(listener));
    // In inotify mode this shows that the watch did not fall back to polling.
    EXPECT_EQ(watch.Polling(), GetParam().pollOnly);

    ExpectTold(watch, listener, [&] { root.Link("serial/by-path/pci-0:1.0-port0", root.At("ttyUSB0")); }, "made");
    const DeviceIdentity first = ResolveDevice(link.c_str());
    EXPECT_TRUE(first.present);
    // Resolving the link gives the identity of the file it leads to, not one of the link itself.
    EXPECT_EQ(first, ResolveDevice(root.At("ttyUSB0").c_str()));

    ExpectTold(watch, listener, [&] { root.Link("serial/by-path/pci-0:1.0-port0", root.At("ttyUSB1")); }, "re-pointed");
    const DeviceIdentity second = ResolveDevice(link.c_str());
    EXPECT_TRUE(second.present);
    EXPECT_NE(second, first);

    // The link stays in place and only its target disappears, so nothing changes in the link's own
    // folder. The dangling link must then resolve as not present.
    ExpectTold(watch, listener, [&] { root.Remove("ttyUSB1"); }, "its device went");
    EXPECT_FALSE(ResolveDevice(link.c_str()).present);

    ExpectTold(watch, listener, [&] { root.Remove("serial/by-path/pci-0:1.0-port0"); }, "removed");
    watch.Stop();
    watch.Stop();  // idempotent
}

TEST_P(DeviceWatchTest, TheStableNameFoldersMayComeAndGo) {
    root.Device("ttyUSB0");
    DeviceWatch watch(settings);
    CountingListener listener;
    ASSERT_TRUE(watch.Start(listener));
    // Not there yet: seen from the device folder, so inotify needs no poll.
    EXPECT_EQ(watch.Polling(), GetParam().pollOnly);

    // The watch was started without this folder, so each level has to be picked up as it appears:
    // first serial, then by-id, then a link inside it.
    ExpectTold(watch, listener, [&] { root.Folder("serial"); }, "serial made");
    ExpectTold(watch, listener, [&] { root.Folder("serial/by-id"); }, "by-id made");
    ExpectTold(watch, listener, [&] { root.Link("serial/by-id/usb-FTDI_A-if00-port0", root.At("ttyUSB0")); },
               "link in by-id");
    ExpectTold(watch, listener, [&] {
        // From the inside out, because a folder that still holds something cannot be removed. The
        // wait ends at the first notice, not after one for each step.
        root.Remove("serial/by-id/usb-FTDI_A-if00-port0");
        root.RemoveFolder("serial/by-id");
        root.RemoveFolder("serial");
    }, "folders gone");
    // They come back, and are watched again.
    ExpectTold(watch, listener, [&] {
        root.Folder("serial");
        root.Folder("serial/by-id");
    }, "folders back");
    // Shows that the folder made anew is watched; a watch still tied to the deleted by-id would
    // miss this link.
    ExpectTold(watch, listener, [&] { root.Link("serial/by-id/usb-FTDI_B-if00-port0", root.At("ttyUSB0")); },
               "link in the new by-id");
}

TEST_P(DeviceWatchTest, ANameOutsideTheDeviceFolderIsWatchedInItsOwnFolder) {
    // A second temporary folder, outside `settings.deviceRoot`, so changes in it can be noticed
    // only because of the added name.
    DeviceRoot elsewhere;
    elsewhere.Device("appliance-target");
    const std::string name = elsewhere.At("appliance");
    DeviceWatch watch(settings);
    ASSERT_TRUE(watch.AddName(name.c_str()));
    CountingListener listener;
    ASSERT_TRUE(watch.Start(listener));
    ExpectTold(watch, listener, [&] { elsewhere.Link("appliance", elsewhere.At("appliance-target")); }, "made");
    EXPECT_TRUE(ResolveDevice(name.c_str()).present);
    ExpectTold(watch, listener, [&] { elsewhere.Remove("appliance"); }, "removed");
    EXPECT_FALSE(ResolveDevice(name.c_str()).present);
}

TEST_P(DeviceWatchTest, ATriggerIsToldAndAQuietFolderTellsNothing) {
    DeviceWatch watch(settings);
    CountingListener listener;
    ASSERT_TRUE(watch.Start(listener));
    ExpectTold(watch, listener, [&] { watch.Trigger(); }, "trigger");
    // Baseline for exact counts. If it is 1, the first pass waits for 2 and the fifth for 6.
    const int told = listener.Told();
    // Some rounds of the poll (or none of inotify) with nothing changed.
    for (int i = 0; i < 5; ++i) {
        const std::uint64_t changes = watch.Changes();
        watch.Trigger();
        ASSERT_TRUE(listener.WaitBeyond(told + i));
        // Exactly one more, where ExpectTold accepts any rise: a poll round that reported an
        // unchanged folder would break this.
        EXPECT_EQ(watch.Changes(), changes + 1);
    }
    EXPECT_EQ(listener.Told(), told + 5);
}

TEST_P(DeviceWatchTest, AStoppedWatchStartsAgainAndTellsOnlyNewChanges) {
    root.Folder("serial");
    DeviceWatch watch(settings);
    CountingListener listener;
    ASSERT_TRUE(watch.Start(listener));
    // A second Start on a running watch is refused, and the first one goes on serving.
    ASSERT_FALSE(watch.Start(listener)) << "one thread only";
    watch.Stop();
    root.Device("ttyUSB3");  // while stopped: nobody is told
    ASSERT_TRUE(watch.Start(listener));
    ExpectTold(watch, listener, [&] { watch.Trigger(); }, "trigger after the restart");
    const int told = listener.Told();
    // The listener had been told nothing before the trigger, so a count of 1 rules out notices for
    // the stop, for the restart and for the file made in between.
    EXPECT_EQ(told, 1) << "the stop's own wake-up is no change";
    ExpectTold(watch, listener, [&] { root.Link("serial/ttyUSB3-link", root.At("ttyUSB3")); }, "a link after the restart");
}

INSTANTIATE_TEST_SUITE_P(Modes, DeviceWatchTest,
                         ::testing::Values(WatchMode{"inotify", false}, WatchMode{"poll", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceWatch, ANameThatDoesNotFitOrAFullTableIsRefused) {
    DeviceWatch watch;
    // Long enough to be refused for its length alone, as the table is still empty here.
    const std::string tooLong(2000, 'x');
    EXPECT_FALSE(watch.AddName(tooLong.c_str()));
    EXPECT_FALSE(watch.AddName(""));
    // All of these must fit although two names were refused before, so a refused name takes up no
    // place. The paths need not exist to be added.
    for (int i = 0; i < DeviceWatch::MaxNames; ++i) {
        const std::string name = "/tmp/comflash-no-such-" + std::to_string(i);
        EXPECT_TRUE(watch.AddName(name.c_str()));
    }
    // Short and well formed, so only the full table can be the reason for refusing it.
    EXPECT_FALSE(watch.AddName("/tmp/one-more"));
}

TEST(DeviceWatch, ACharacterDeviceIsKnownByItsNumberUnderEveryName) {
    EXPECT_TRUE(ResolveDevice("/dev/null").present);
    EXPECT_FALSE(ResolveDevice("/dev/comflash-no-such-device").present);
    DeviceRoot root;
    root.Link("null-link", "/dev/null");
    // Equal through a link in another folder, while /dev/zero differs below: the identity follows
    // the device and not the path used to reach it.
    EXPECT_EQ(ResolveDevice(root.At("null-link").c_str()), ResolveDevice("/dev/null"));
    EXPECT_NE(ResolveDevice("/dev/zero"), ResolveDevice("/dev/null"));
}

}  // namespace
