// Whole update runs over a real pseudo-terminal against comflash-sim, on the
// headless window backend, with time sped up through the injectable sleep and clock.
#include <stdlib.h>
#if !defined(_WIN32)
#include <pty.h>
#include <unistd.h>
#endif

#include <chrono>
#include <cstdio>
#include <thread>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "window_run.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

using namespace harness;
using platform::headless::HeadlessWindowFactory;

constexpr std::uint8_t DefaultFamily = 3;  // the simulator's Infineon byte 03
constexpr std::uint8_t DefaultBrand = 2;
constexpr std::uint8_t English = 0;

const std::string AppName = FirmwareCatalogue::ApplicationImage(DefaultFamily, DefaultBrand, English);
const std::string GraphicsName = FirmwareCatalogue::GraphicsChipImage(DefaultFamily, DefaultBrand);
const std::string SubsystemName = FirmwareCatalogue::SubsystemImage(DefaultFamily, DefaultBrand);

const std::string Identifying = " Identifying Product";
const std::string LoadingApp = " Loading Application Firmware       ";
const std::string LoadingSettings = "Loading Settings";
const std::string LoadingGraphics = " Loading Graphics Chip         ";
const std::string LoadingSubsystem = "Loading Sub System Data";
const std::string Rebooting = " Rebooting                ";
const std::string Complete = " Update complete                 ";
const std::string NoUpdate = " No Update Performed";

// True when `wanted` appears in `seen` in this order (other texts may lie between).
bool InOrder(const std::vector<std::string>& seen, const std::vector<std::string>& wanted) {
    std::size_t next = 0;
    for (const auto& text : seen)
        if (next < wanted.size() && text == wanted[next]) ++next;
    return next == wanted.size();
}

std::string Joined(const std::vector<std::string>& texts) {
    std::string out;
    for (const auto& t : texts) out += "[" + t + "] ";
    return out;
}

class UpdateRunTest : public SimRunTest {
protected:
    void SetUp() override {
        SimRunTest::SetUp();
        ASSERT_FALSE(AppName.empty());
    }

    std::string ExpectArg(const std::string& kind, const std::string& file) { return "--expect=" + kind + "=" + dir.File(file); }

    HeadlessWindowFactory factory;
};

// One image of each kind, every byte compared; at 115200 baud (real pacing by
// the simulator) and with a graphics chip image of the full 389,120 bytes.
TEST_F(UpdateRunTest, FourImagesAt115200WithAFullSizeImage) {
    const Bytes app = MakeImage(547 * 128, 1);  // crosses block 512
    const Bytes settings = MakeImage(8 * 128, 2);
    const Bytes graphics = MakeImage(ImageBufferSize, 3);
    const Bytes subsystem = MakeImage(20 * 128, 4);
    dir.Write(AppName, app);
    dir.Write(SettingsImageCandidates[0], settings);
    dir.Write(GraphicsName, graphics);
    dir.Write(SubsystemName, subsystem);
    Sim sim(dir, {"--baud", "115200", ExpectArg("app", AppName), ExpectArg("settings", SettingsImageCandidates[0]),
                  ExpectArg("graphics", GraphicsName), ExpectArg("subsystem", SubsystemName)});
    ASSERT_TRUE(sim.Started());

    auto dialog = MakeDialog(factory);
    dialog->Options.DebugTraceEnabled = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.Running());
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(600)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    EXPECT_EQ(run.Window().Text(IdcPercentField), "100%");
    EXPECT_EQ(run.Window().GetProgressPos(IdcProgressBar), 0);
    const auto statuses = run.Window().TextHistory(IdcStatusField);
    EXPECT_TRUE(InOrder(statuses, {Identifying, LoadingApp, LoadingSettings, LoadingGraphics, LoadingSubsystem,
                                   Rebooting, Rebooting, Complete}))
        << Joined(statuses);
    EXPECT_EQ(run.Window().Text(IdcStatusField), Complete);
    run.Close();

    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
    const std::string report = sim.Report();
    EXPECT_EQ(sim.Received("app"), app);
    EXPECT_EQ(sim.Received("settings"), settings);
    EXPECT_EQ(sim.Received("graphics"), graphics);
    EXPECT_EQ(sim.Received("subsystem"), subsystem);
    EXPECT_EQ(TopField(report, "reboots"), 2);
    EXPECT_EQ(ImageField(report, "app", "resends"), 0);
    EXPECT_EQ(IdentificationRequests(report), (std::vector<std::string>{"15", "17", "6f"}));

    const std::string trace = dir.ReadText(DebugTraceName);
    EXPECT_NE(trace.find("Loading Application File\t\t\t- " + AppName + "\r\n"), std::string::npos);
    EXPECT_NE(trace.find("Loading Graphics Chip File\t\t\t- " + GraphicsName + "\r\n"), std::string::npos);
    EXPECT_NE(trace.find("Loading SubSystem File\t\t\t\t- " + SubsystemName + "\r\n"), std::string::npos);
    EXPECT_NE(trace.find("Update Complete\r\n"), std::string::npos);

    PrintFigures("115200 baud", report, "graphics");
}

TEST_F(UpdateRunTest, UnthrottledRunAndASecondRunOnTheSameWindow) {
    const Bytes app = MakeImage(600 * 128, 5);
    dir.Write(AppName, app);
    Sim sim(dir, {"--baud", "0", "--reboots", "4", ExpectArg("app", AppName)});
    ASSERT_TRUE(sim.Started());
    WindowRun run(MakeDialog(factory), factory);
    ASSERT_TRUE(run.Running());
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    // A second run reuses the window; the field shows the last value until its first block.
    EXPECT_EQ(run.Window().Text(IdcPercentField), "100%");
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    EXPECT_EQ(run.Dialog().RunState, EndRun);
    run.Close();
    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(sim.Received("app"), app);
    const std::string report = sim.Report();
    PrintFigures("unthrottled", report, "app");
}

TEST_F(UpdateRunTest, SettingsCandidatesAreTriedInListOrder) {
    struct Row {
        std::vector<int> present;
        int used;
    };
    const Row rows[] = {{{4}, 4}, {{1, 3}, 1}, {{15, 2}, 2}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.used);
        WorkDir rowDir;
        const Bytes app = MakeImage(4 * 128, 9);
        rowDir.Write(AppName, app);
        for (int index : row.present) rowDir.Write(SettingsImageCandidates[index], MakeImage(3 * 128, static_cast<std::uint8_t>(20 + index)));
        Sim sim(rowDir, {"--baud", "0", "--expect=app=" + rowDir.File(AppName),
                         "--expect=settings=" + rowDir.File(SettingsImageCandidates[row.used])});
        ASSERT_TRUE(sim.Started());
        WindowRun run(MakeDialog(factory), factory);
        ASSERT_TRUE(run.Running());
        ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
        EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
        run.Close();
        ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(sim.Received("settings"), MakeImage(3 * 128, static_cast<std::uint8_t>(20 + row.used)));
        EXPECT_EQ(sim.Received("app"), app);
    }
}

// The appliance stops asking after block 5: block 5 is sent again twice, each
// time followed by the line flush pattern twice, then the run is cancelled.
TEST_F(UpdateRunTest, TimeoutResendsThenGivesUpWithAFailingResult) {
    dir.Write(AppName, MakeImage(64 * 128, 6));
    Sim sim(dir, {"--baud", "0", "--stop-after", "app:5", ExpectArg("app", AppName)});
    ASSERT_TRUE(sim.Started());
    auto dialog = MakeDialog(factory);
    dialog->Options.ManufacturingMode = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.Running());
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(300)));  // manufacturing mode closes the window
    EXPECT_EQ(run.Dialog().ResultCode, TimeoutCancelled);
    EXPECT_EQ(run.Window().Text(IdcStatusField), TextTimeoutCancelled);
    EXPECT_EQ(run.Window().Text(IdcPercentField), "");
    EXPECT_EQ(run.Window().GetProgressPos(IdcProgressBar), 0);
    EXPECT_EQ(run.Window().QuestionsAsked(), 0);
    EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Fail 9\r\n");
    run.Close();
    sim.Stop();
    const std::string report = sim.Report();
    EXPECT_EQ(ImageField(report, "app", "resends"), 2);
    EXPECT_EQ(ImageField(report, "app", "flush_patterns"), 4);
    EXPECT_EQ(TopField(report, "reboots"), 1);
}

// A run cancelled after time-outs leaves its image count behind; the next run,
// which finds no image, must not conclude as complete because of it.
TEST_F(UpdateRunTest, ImagesOfAnEarlierRunDoNotCompleteTheNext) {
    dir.Write(AppName, MakeImage(64 * 128, 6));
    Sim sim(dir, {"--baud", "0", "--stop-after", "app:5"});
    ASSERT_TRUE(sim.Started());
    WindowRun run(MakeDialog(factory), factory);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    ASSERT_EQ(run.Dialog().ResultCode, TimeoutCancelled);
    std::remove(dir.File(AppName).c_str());
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, NoUpdatePerformed);
    EXPECT_EQ(run.Window().Text(IdcStatusField), NoUpdate);
    run.Close();
}

TEST_F(UpdateRunTest, ManufacturingModeWithTheSameVersionNeedsNoUpdate) {
    Bytes app = MakeImage(16 * 128, 7);
    app[12] = 2, app[13] = 0, app[14] = 7;  // the simulator reports 2.0.7
    dir.Write(AppName, app);
    dir.Write(SettingsImageCandidates[0], MakeImage(128, 8));
    {
        Sim sim(dir, {"--baud", "0"});
        ASSERT_TRUE(sim.Started());
        auto dialog = MakeDialog(factory);
        dialog->Options.ManufacturingMode = 1;
        WindowRun run(std::move(dialog), factory);
        ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(300)));
        EXPECT_EQ(run.Dialog().ResultCode, NoUpdateRequired);
        EXPECT_EQ(run.Window().Text(IdcStatusField), NoUpdate);
        EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Pass 7\r\n");
        run.Close();
        sim.Stop();
        EXPECT_EQ(ImageField(sim.Report(), "app", "bytes"), -1);
        EXPECT_EQ(ImageField(sim.Report(), "settings", "bytes"), -1);
    }
    // Without the F switch the same image is downloaded.
    {
        Sim sim(dir, {"--baud", "0", ExpectArg("app", AppName)});
        ASSERT_TRUE(sim.Started());
        WindowRun run(MakeDialog(factory), factory);
        ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
        EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
        run.Close();
        ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(sim.Received("app"), app);
    }
}

// A manufacturing image shorter than 15 bytes holds no version: never "no update required".
TEST_F(UpdateRunTest, ManufacturingModeShortImageIsDownloaded) {
    dir.Write(AppName, Bytes{2, 0, 7});
    Sim sim(dir, {"--baud", "0"});
    ASSERT_TRUE(sim.Started());
    auto dialog = MakeDialog(factory);
    dialog->Options.ManufacturingMode = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Pass 0\r\n");
    run.Close();
}

// The ways a run ends that need no transfer, one row each.
TEST_F(UpdateRunTest, EndingsWithoutATransfer) {
    struct Row {
        const char* name;
        std::vector<std::string> simOptions;  // empty: no simulator, the port cannot be opened
        const char* oemName;
        std::uint8_t result;
        std::string status;
        std::string traceLine;
    };
    const Row rows[] = {
        {"silent appliance", {"--profile", "silent"}, "", NoProduct, " ERROR: No product connected!",
         "No product connected!\r\n"},
        {"brand above 9", {"--brand", "12"}, "", UnsupportedSelection, "Unsupported Application Language Selected.",
         "Unsupported Application Language Selected\r\n"},
        {"brand above 9 and an unknown brand name", {"--brand", "12"}, "Nonesuch%s", UnsupportedSelection,
         "Invalid OEM Selected - Nonesuch%s", "Invalid OEM Selected \t\t\t\t - Nonesuch%s\r\n"},
        {"port cannot be opened, no image name", {}, "", NoProduct, " ERROR: No product connected!",
         "No product connected!\r\n"},
        {"no image file at all", {"--baud", "0"}, "", NoUpdatePerformed, NoUpdate, "No Update Performed\r\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WorkDir rowDir;
        std::unique_ptr<Sim> sim;
        if (row.simOptions.empty()) setenv("COMFLASH_COM1", (rowDir.Path() + "/no-such-port").c_str(), 1);
        else sim = std::make_unique<Sim>(rowDir, row.simOptions);
        auto dialog = MakeDialog(factory);
        dialog->Options.DebugTraceEnabled = 1;
        std::snprintf(dialog->Options.OemName, sizeof dialog->Options.OemName, "%s", row.oemName);
        WindowRun run(std::move(dialog), factory);
        ASSERT_TRUE(run.Running());
        ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
        EXPECT_EQ(run.Dialog().ResultCode, row.result);
        EXPECT_EQ(run.Window().Text(IdcStatusField), row.status);
        const std::string trace = rowDir.ReadText(DebugTraceName);
        EXPECT_NE(trace.find(row.traceLine), std::string::npos) << trace;
        run.Close();
        if (sim) {
            sim->Stop();
            if (row.result == NoProduct) {
                EXPECT_EQ(IdentificationRequests(sim->Report()),
                          (std::vector<std::string>{"15", "17", "6f", "2f", "6e", "15", "17", "6f"}));
            }
            if (row.result == NoUpdatePerformed) {
                // The reboot requests go out while the port is closed and are lost.
                EXPECT_EQ(TopField(sim->Report(), "reboots"), 0);
                EXPECT_NE(trace.find("Unable to open file:\t\t\t\t- " + AppName + "\r\n"), std::string::npos);
            }
        }
    }
}

// Identification that finds nothing although bytes arrived; only reachable
// through a late byte, so the identification is stood in for.
class NothingIdentified : public UpdateDialog {
public:
    using UpdateDialog::UpdateDialog;
    ~NothingIdentified() override { StopDownloadThread(); }
    std::uint8_t IdentifyProduct() override {
        DataReceived = 1;
        return 0xFF;
    }
};

TEST_F(UpdateRunTest, BytesButNoProductIsAnInvalidProduct) {
    setenv("COMFLASH_COM1", dir.File("no-such-port").c_str(), 1);
    auto dialog = std::make_unique<NothingIdentified>(factory);
    ConfigureDialog(*dialog);
    dialog->Options.ManufacturingMode = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, InvalidProduct);
    EXPECT_EQ(run.Window().Text(IdcStatusField), " ERROR: Invalid product connected!");
    EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Fail 2\r\n");
    run.Close();
}

// Images whose length is not a multiple of 128: the block that holds the tail
// is sent like any other, padded with FF, even where the buffer still holds a
// larger earlier image.
TEST_F(UpdateRunTest, PartBlockAtTheEndIsSentPaddedWithFF) {
    const Bytes app = MakeImage(20 * 128 + 50, 21);
    const Bytes settings = MakeImage(1000, 22);
    dir.Write(AppName, app);
    dir.Write(SettingsImageCandidates[0], settings);
    Sim sim(dir, {"--baud", "0", ExpectArg("app", AppName), ExpectArg("settings", SettingsImageCandidates[0])});
    ASSERT_TRUE(sim.Started());
    WindowRun run(MakeDialog(factory), factory);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    run.Close();
    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
    const std::string report = sim.Report();
    auto padded = [](Bytes bytes) {
        bytes.resize((bytes.size() + 127) / 128 * 128, 0xFF);
        return bytes;
    };
    EXPECT_EQ(sim.Received("app"), padded(app));
    EXPECT_EQ(sim.Received("settings"), padded(settings));
    for (const char* kind : {"app", "settings"}) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(ImageField(report, kind, "tail_bytes_not_sent"), 0) << report;
        EXPECT_EQ(ImageField(report, kind, "padding_not_ff"), 0) << report;
        EXPECT_EQ(ImageText(report, kind, "matches_expected"), "true") << report;
        EXPECT_EQ(ImageField(report, kind, "resends"), 0) << report;
    }
}

// Two runs in one window against two different appliances: the second run
// sends and concludes exactly as a freshly started program would, whatever the
// first run's appliance reported.
TEST_F(UpdateRunTest, EveryRunDecidesFromItsOwnAppliance) {
    const std::string family9App = FirmwareCatalogue::ApplicationImage(9, DefaultBrand, English);
    const std::string family9Graphics = FirmwareCatalogue::GraphicsChipImage(9, DefaultBrand);
    const std::string family9Subsystem = FirmwareCatalogue::SubsystemImage(9, DefaultBrand);
    const std::string family4Graphics = FirmwareCatalogue::GraphicsChipImage(4, DefaultBrand);
    ASSERT_NE(family4Graphics, family9Graphics);
    // Every image a wrong choice could take lies in the folder too.
    const Bytes app = MakeImage(4 * 128, 41), fixedApp = MakeImage(3 * 128, 42);
    const Bytes graphics9 = MakeImage(3 * 128, 43), subsystem9 = MakeImage(2 * 128, 44);
    const Bytes app9 = MakeImage(2 * 128, 45);
    dir.Write(AppName, app);
    dir.Write(FixedApplicationImageName, fixedApp);
    dir.Write(family9App, app9);
    dir.Write(family9Graphics, graphics9);
    dir.Write(family9Subsystem, subsystem9);
    dir.Write(family4Graphics, MakeImage(5 * 128, 46));
    dir.Write(FirmwareCatalogue::SubsystemImage(4, DefaultBrand), MakeImage(5 * 128, 47));

    struct Scenario {
        const char* name;
        std::vector<std::string> first;   // simulator options of run 1
        std::uint8_t firstResult;
        std::vector<std::string> second;  // of run 2
        std::uint8_t secondResult;        // what a fresh program ends with
        std::function<void(const std::string& report, Sim& sim)> check;
    };
    const Scenario scenarios[] = {
        {"an appliance that answers reply 111, then one that does not",
         {"--baud", "0", ExpectArg("app", AppName)}, UpdateComplete,
         {"--baud", "0", "--infineon", "none"}, UnsupportedSelection,
         [](const std::string& report, Sim&) {
             EXPECT_EQ(ImageField(report, "app", "blocks"), -1) << report;  // no image sent
             EXPECT_EQ(TopField(report, "reboots"), 0) << report;
         }},
        {"a system ID hint for product 4, then a family-9 appliance",
         {"--baud", "0", "--answer", "2f", "--system-id", "0200040000"}, UnsupportedSelection,
         {"--baud", "0", "--profile", "family9", ExpectArg("app", family9App), ExpectArg("graphics", family9Graphics),
          ExpectArg("subsystem", family9Subsystem)},
         UpdateComplete,
         [&](const std::string& report, Sim& sim) {
             EXPECT_EQ(sim.Received("app"), app9);
             EXPECT_EQ(sim.Received("graphics"), graphics9);
             EXPECT_EQ(sim.Received("subsystem"), subsystem9);
             EXPECT_EQ(ImageText(report, "graphics", "matches_expected"), "true") << report;
             EXPECT_EQ(ImageText(report, "subsystem", "matches_expected"), "true") << report;
         }},
        {"boot version 1.2.5, then a 2.0.7 appliance that answers only 15",
         {"--baud", "0", "--boot-version", "1.2.5", ExpectArg("app", AppName)}, UpdateComplete,
         {"--baud", "0", "--answer", "15"}, UnsupportedSelection,
         [](const std::string& report, Sim&) {
             EXPECT_EQ(TopField(report, "command22"), 0) << report;
             EXPECT_EQ(ImageField(report, "app", "blocks"), -1) << report;
         }},
    };
    for (const Scenario& scenario : scenarios) {
        SCOPED_TRACE(scenario.name);
        WindowRun run(MakeDialog(factory), factory);
        ASSERT_TRUE(run.Running());
        {
            Sim first(dir, scenario.first);
            ASSERT_TRUE(first.Started());
            ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
            EXPECT_EQ(run.Dialog().ResultCode, scenario.firstResult);
        }  // the first appliance goes; the window stays
        Sim second(dir, scenario.second);
        ASSERT_TRUE(second.Started());
        ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
        EXPECT_EQ(run.Dialog().ResultCode, scenario.secondResult) << Joined(run.Window().TextHistory(IdcStatusField));
        run.Close();
        if (scenario.secondResult == UpdateComplete) {
            EXPECT_TRUE(second.WaitForExit(std::chrono::seconds(60)));
        } else {
            second.Stop();
        }
        scenario.check(second.Report(), second);
    }
}

// A second run whose port cannot be opened ends as it would in a freshly
// started program: the image the first run named is not loaded.
TEST_F(UpdateRunTest, PortThatCannotBeOpenedAfterARunThatNamedAnImage) {
    const Bytes app = MakeImage(4 * 128, 11);
    dir.Write(AppName, app);
    Sim sim(dir, {"--baud", "0", ExpectArg("app", AppName)});
    ASSERT_TRUE(sim.Started());
    WindowRun run(MakeDialog(factory), factory);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    ASSERT_EQ(run.Dialog().ResultCode, UpdateComplete);
    setenv("COMFLASH_COM1", dir.File("no-such-port").c_str(), 1);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, NoProduct);
    EXPECT_EQ(run.Window().Text(IdcStatusField), " ERROR: No product connected!");
    EXPECT_TRUE(run.Dialog().AppImageName.empty());
    run.Close();
}

TEST_F(UpdateRunTest, OldProductGetsCommand22AndTheFixedImage) {
    const Bytes app = MakeImage(6 * 128, 12);
    dir.Write(FixedApplicationImageName, app);
    Sim sim(dir, {"--baud", "0", "--profile", "old125", ExpectArg("app", FixedApplicationImageName)});
    ASSERT_TRUE(sim.Started());
    auto dialog = MakeDialog(factory);
    dialog->Options.DebugTraceEnabled = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().AppImageName, FixedApplicationImageName);
    // No brand: the later images are looked for as "null"; the image that was sent still completes the run.
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    run.Close();
    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(TopField(sim.Report(), "command22"), 1);
    EXPECT_EQ(sim.Received("app"), app);
    const std::string trace = dir.ReadText(DebugTraceName);
    EXPECT_NE(trace.find("Product Returned Version\t\t\t- 1.2.5\r\n"), std::string::npos);
    EXPECT_EQ(trace.find("Requesting System ID"), std::string::npos);
}

#if !defined(_WIN32)
// Between runs (no DownloadThread): `byte` arrives on a pseudo-terminal opened
// as COM4 and is collected into the packet queue, as a late reply would be.
void LeaveStaleByte(UpdateDialog& dialog, std::uint8_t byte) {
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    const char* before = getenv("COMFLASH_COM4");
    const std::string saved = before != nullptr ? before : "";
    setenv("COMFLASH_COM4", name, 1);
    ASSERT_EQ(dialog.Link.Open(4, 115200), 1);
    ASSERT_EQ(write(master, &byte, 1), 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dialog.Link.QueuedReplyBytes() == 0 && std::chrono::steady_clock::now() < deadline)
        if (!dialog.Link.CollectReceived()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    dialog.Link.Close();
    if (before != nullptr) setenv("COMFLASH_COM4", saved.c_str(), 1);
    else unsetenv("COMFLASH_COM4");
    close(master);
}
#endif

// Noise led by a zero length ahead of the first identification reply is
// thrown away; a stray byte left in the packet queue by an earlier run (a late
// reply) is cleared when the next identification starts.
TEST_F(UpdateRunTest, IdentificationNoiseAndAStaleByteFromAnEarlierRun) {
    const Bytes app = MakeImage(4 * 128, 13);
    dir.Write(AppName, app);
    Sim sim(dir, {"--baud", "0", "--garbage-ident", "--reboots", "4", ExpectArg("app", AppName)});
    ASSERT_TRUE(sim.Started());
    WindowRun run(MakeDialog(factory), factory);
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
#if !defined(_WIN32)
    // A late reply between the runs: 0x50, which would read as a length of
    // 80, comes in on another line and is left in the packet queue.
    LeaveStaleByte(run.Dialog(), 0x50);
    ASSERT_EQ(run.Dialog().Link.QueuedReplyBytes(), 1);
#endif
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Dialog().ResultCode, UpdateComplete);
    run.Close();
    ASSERT_TRUE(sim.WaitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(sim.Received("app"), app);
    EXPECT_EQ(TopField(sim.Report(), "reboots"), 4);
}

}  // namespace
