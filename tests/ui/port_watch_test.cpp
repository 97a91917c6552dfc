// The port buttons follow the devices behind COM 1 to COM 4: links in a
// device folder of the test's own made, removed and re-pointed while the
// window is idle and during a transfer against comflash-sim.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"
#include "window_run.h"

namespace {

using namespace harness;
using platform::headless::HeadlessWindowFactory;

constexpr auto Limit = std::chrono::milliseconds(20000);
// Compared exactly, so the blanks count.
const std::string Ready = " Ready       ";

// The status text expected once `port` has lost its device. The buffer holds 63 characters and the
// terminator; a longer TextPortGone would be cut and no longer match.
std::string Gone(int port) {
    char text[64];
    std::snprintf(text, sizeof text, TextPortGone, port);
    return text;
}

// The device folder: two stand-ins for adapters and serial/by-path.
class DeviceFolder {
public:
    // mkdtemp fills in the X's in place, so the pattern is a writable array. If it fails, path_
    // stays empty, which SetUp checks before any test body runs.
    DeviceFolder() {
        char pattern[] = "/tmp/comflash-ports-XXXXXX";
        if (mkdtemp(pattern) == nullptr) return;
        path_ = pattern;
        std::filesystem::create_directories(At("serial/by-path"));
        Device("ttyUSB0");
        Device("ttyUSB1");
    }
    ~DeviceFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& Path() const { return path_; }
    std::string At(const std::string& name) const { return path_ + "/" + name; }
    // Only the USB port number differs between slots: Slot(2) ends in "usb-0:2:1.0-port0". The
    // name is formed whether or not a link exists there.
    std::string Slot(int n) const { return At("serial/by-path/pci-0000:00:14.0-usb-0:" + std::to_string(n) + ":1.0-port0"); }
    void Device(const std::string& name) const {
        if (FILE* file = std::fopen(At(name).c_str(), "w")) std::fclose(file);
    }
    // unlink takes away the link itself and leaves its target. A path that does not exist is
    // ignored, so a slot can be cleared without knowing whether it was linked.
    void Remove(const std::string& path) const { unlink(path.c_str()); }
    // Made or re-pointed as udev does it: a new link renamed over the old.
    bool Link(const std::string& link, const std::string& target) const {
        // The rename replaces the slot in one step, so a re-pointed link is at no moment missing.
        // A leftover temporary goes first, because symlink refuses an existing name. The target is
        // not checked, which lets a test make a link that leads nowhere.
        const std::string temporary = link + ".new";
        unlink(temporary.c_str());
        return symlink(target.c_str(), temporary.c_str()) == 0 && std::rename(temporary.c_str(), link.c_str()) == 0;
    }

private:
    std::string path_;
};

// Points the four COM variables at slots of a fresh folder. The slots are empty at first; a test
// links those it wants before Open, or later to play a device being plugged in.
class PortWatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFastTime();
        ASSERT_FALSE(devices.Path().empty());
        for (int n = 1; n <= 4; ++n) {
            const std::string variable = "COMFLASH_COM" + std::to_string(n);
            setenv(variable.c_str(), devices.Slot(n).c_str(), 1);
        }
    }
    void TearDown() override {
        RestoreTime();
        for (const char* name : {"COMFLASH_COM1", "COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"}) unsetenv(name);
    }

    // The watch settings go in before WindowRun takes the dialog over. The folder's path outlives
    // the window, since `devices` belongs to the fixture and the run is a local of the test.
    std::unique_ptr<WindowRun> Open() {
        auto dialog = MakeDialog(factory);
        dialog->WatchPorts = true;
        dialog->PortWatchSettings.deviceRoot = devices.Path().c_str();
        dialog->PortWatchSettings.pollMilliseconds = 20;
        auto run = std::make_unique<WindowRun>(std::move(dialog), factory);
        EXPECT_TRUE(run->Running());
        return run;
    }

    static bool Enabled(WindowRun& run, int port) { return run.Window().IsItemEnabled(ComButton(port)); }
    static bool WaitEnabled(WindowRun& run, int port, bool enabled) {
        return WaitFor([&] { return Enabled(run, port) == enabled; }, Limit);
    }
    // Waits until the watch has told something and the window has served it.
    static bool WaitTold(WindowRun& run, std::uint64_t before) {
        // `before` must be read ahead of the change to the links. Read afterwards, it could
        // already include that change, and the wait would run into its limit. The empty Invoke
        // comes after the count has risen, to let the window catch up.
        platform::DeviceWatch* watch = run.Dialog().PortWatch();
        return watch != nullptr && WaitFor([&] { return watch->Changes() > before; }, Limit) &&
               run.Window().Invoke([] {});
    }

    DeviceFolder devices;
    HeadlessWindowFactory factory;
};

TEST_F(PortWatchTest, ButtonsFollowLinksThatComeGoAndAreRePointed) {
    ASSERT_TRUE(devices.Link(devices.Slot(1), devices.At("ttyUSB0")));
    auto run = Open();
    ASSERT_NE(run->Dialog().PortWatch(), nullptr);
    EXPECT_TRUE(Enabled(*run, 1));
    EXPECT_FALSE(Enabled(*run, 2));
    EXPECT_TRUE(run->Window().IsChecked(IdcCom1));

    ASSERT_TRUE(devices.Link(devices.Slot(2), devices.At("ttyUSB1")));
    EXPECT_TRUE(WaitEnabled(*run, 2, true)) << "a link appearing enables COM 2";
    devices.Remove(devices.Slot(2));
    EXPECT_TRUE(WaitEnabled(*run, 2, false)) << "its removal disables it";
    // COM 2 is already disabled here and a dangling link keeps it so; waiting for the button would
    // succeed at once and prove nothing. The change count shows that the new link was really
    // looked at.
    const std::uint64_t before = run->Dialog().PortWatch()->Changes();
    ASSERT_TRUE(devices.Link(devices.Slot(2), devices.At("ttyUSB9")));
    ASSERT_TRUE(WaitTold(*run, before));
    EXPECT_FALSE(Enabled(*run, 2)) << "a link to nothing leads to no device";
    ASSERT_TRUE(devices.Link(devices.Slot(2), devices.At("ttyUSB1")));
    EXPECT_TRUE(WaitEnabled(*run, 2, true)) << "re-pointed at a device";

    // Nothing of this touched the selection or the status line.
    EXPECT_EQ(run->Dialog().ComPort, 1);
    EXPECT_EQ(run->Window().Text(IdcStatusField), Ready);
    EXPECT_TRUE(Enabled(*run, 1));
    EXPECT_FALSE(Enabled(*run, 3));
    EXPECT_FALSE(Enabled(*run, 4));
}

// Which port the selection moves to when the selected one goes, idle.
TEST_F(PortWatchTest, ASelectedPortThatGoesMovesTheSelectionAndSaysSo) {
    struct Case {
        const char* what;
        bool com1, com2;      // devices at start
        int select;           // clicked before the change (0: as started)
        int remove;           // the slot whose link goes
        int expectedPort;
    };
    // In the first row COM 2 is clicked and then goes, so the selection returns to 1. In the
    // second COM 1 goes while COM 2 is present, giving 2. In the third nothing else is left, so
    // COM 1 stays selected although its button is off.
    const Case cases[] = {
        {"COM 2 goes: back to COM 1, as at start", true, true, 2, 2, 1},
        {"COM 1 goes: the first port left", true, true, 0, 1, 2},
        {"the only port goes: it stays selected", true, false, 0, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The folder is shared by all rows and each row ends with its link restored, so both slots
        // are cleared first.
        devices.Remove(devices.Slot(1));
        devices.Remove(devices.Slot(2));
        ASSERT_TRUE(!c.com1 || devices.Link(devices.Slot(1), devices.At("ttyUSB0")));
        ASSERT_TRUE(!c.com2 || devices.Link(devices.Slot(2), devices.At("ttyUSB1")));
        auto run = Open();
        ASSERT_TRUE(c.select == 0 || run->Window().Click(ComButton(c.select)));
        const int gone = run->Dialog().ComPort;
        // Guards the table: the slot to be removed has to be the selected one, or the row would
        // test something else.
        ASSERT_EQ(gone, c.remove);

        devices.Remove(devices.Slot(c.remove));
        ASSERT_TRUE(WaitEnabled(*run, c.remove, false));
        EXPECT_EQ(run->Dialog().ComPort, c.expectedPort);
        EXPECT_TRUE(run->Window().IsChecked(ComButton(c.expectedPort)));
        EXPECT_EQ(run->Window().Text(IdcStatusField), Gone(gone));

        // Coming back enables the button and leaves the selection where it is.
        ASSERT_TRUE(devices.Link(devices.Slot(c.remove), devices.At(c.remove == 1 ? "ttyUSB0" : "ttyUSB1")));
        ASSERT_TRUE(WaitEnabled(*run, c.remove, true));
        EXPECT_EQ(run->Dialog().ComPort, c.expectedPort);
        // The message still names the port that went, though it is back by now.
        EXPECT_EQ(run->Window().Text(IdcStatusField), Gone(gone));
        run->Close();
    }
}

TEST_F(PortWatchTest, ATransferIsNotDisturbedByDevicesComingAndGoing) {
    const std::string appName = FirmwareCatalogue::ApplicationImage(3, 2, 0);
    ASSERT_FALSE(appName.empty());
    WorkDir dir;
    // 400 blocks are 51,200 bytes, over 4 seconds at 115200 baud with ten bits a byte, which
    // leaves room for the three changes below.
    const Bytes app = MakeImage(400 * 128, 7);
    dir.Write(appName, app);
    // More reboots than a run asks for: the appliance (and COM 1) stays after the run.
    Sim sim(dir, {"--baud", "115200", "--reboots", "4", "--expect=app=" + dir.File(appName)});
    ASSERT_TRUE(sim.Started());
    ASSERT_TRUE(devices.Link(devices.Slot(1), sim.Pty()));
    // Set again after the simulator has started, so that COM 1 is reached through the watched
    // slot.
    setenv("COMFLASH_COM1", devices.Slot(1).c_str(), 1);

    auto run = Open();
    EXPECT_TRUE(Enabled(*run, 1));
    EXPECT_FALSE(Enabled(*run, 2));
    ASSERT_TRUE(run->Window().Click(IdcLoad));
    // Some progress must show first, so that the changes fall within the transfer and not before
    // it.
    ASSERT_TRUE(WaitFor([&] { return run->Window().GetProgressPos(IdcProgressBar) >= 10; }, Limit));

    // During the transfer: COM 2 comes, goes, comes; the buttons stay off.
    for (const bool present : {true, false, true}) {
        // The buttons are off for the whole transfer and cannot show that a change was noticed;
        // the count can.
        const std::uint64_t before = run->Dialog().PortWatch()->Changes();
        if (present) {
            ASSERT_TRUE(devices.Link(devices.Slot(2), devices.At("ttyUSB1")));
        } else {
            devices.Remove(devices.Slot(2));
        }
        ASSERT_TRUE(WaitTold(*run, before));
        EXPECT_EQ(run->Dialog().DownloadInProgress.load(), 1) << "the change came during the transfer";
        for (int port = 1; port <= 4; ++port) {
            EXPECT_FALSE(Enabled(*run, port)) << "COM " << port;
        }
        EXPECT_EQ(run->Dialog().ComPort, 1);
    }
    ASSERT_TRUE(run->WaitForRunEnd(std::chrono::seconds(120)));
    EXPECT_EQ(run->Dialog().ResultCode, UpdateComplete);
    // The run's end shows the ports as they are now.
    EXPECT_TRUE(Enabled(*run, 1));
    // The last of the three steps left COM 2 linked, so it comes on without a further change.
    EXPECT_TRUE(Enabled(*run, 2));
    EXPECT_TRUE(run->Window().IsChecked(IdcCom1));
    // The whole history is searched, so a message that was soon overwritten would be caught too.
    for (const std::string& text : run->Window().TextHistory(IdcStatusField)) {
        EXPECT_EQ(text.find("is gone"), std::string::npos) << text;
    }
    run->Close();

    // The run asks for fewer reboots than the simulator waits for, so it is stopped here before
    // its received bytes are compared.
    sim.Stop();
    EXPECT_EQ(sim.Received("app"), app);
}

}  // namespace
