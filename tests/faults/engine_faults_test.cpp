// Faults in whole update runs, in-process: an UpdateRun with the recording
// host (no window) in manufacturing mode against comflash-sim, every tick count as shipped but
// on the engine tests' fast time base (the program-wide clock and every pause
// of the run scaled together, so a Timeout of N still lasts N passes).
//
// Each case asserts that the run ends by itself, with the status and the
// manufacturing-log line it should, and that the appliance got nothing outside
// the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "engine_harness.h"
#include "engine_run.h"
#include "faults/fault_support.h"
#include "faults/line_tap.h"
#include "platform/comm_device.h"
#include "serial/interval_timer.h"

namespace faults {
namespace {

// After the run: time for the simulator to take in what is still on its way.
constexpr int kSettleMs = 300;
// Far beyond the longest case (about 17,000 ticks): only a hung run gets there.
constexpr auto kRunLimit = std::chrono::minutes(6);


// The simulator's default profile is family 3, brand 2; the language comes
// from the locale, so every language's name gets the image.
std::vector<std::string> AppImageNames() {
    std::vector<std::string> names;
    for (std::uint8_t language = 0; language < 9; ++language) {
        const std::string name = FirmwareCatalogue::ApplicationImage(3, 2, language);
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);
    }
    return names;
}

struct Case {
    const char* name;
    std::size_t imageBytes;
    std::vector<std::string> simArgs;  // besides --baud 0 and --expect
    LineTap::Plan tap;
    bool useTap;
    // Expected outcome.
    RunStatus status;     // the last status the run showed
    std::string mfgLog;   // content of MfgLog.txt
    long blocks;          // blocks the appliance received (-1: not checked)
    long resends;         // blocks sent again after a time-out (-1: not checked)
    long flushPatterns;   // (-1: not checked)
    bool imageComplete;   // the appliance holds the whole image, as expected
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class FaultRun {
public:
    FaultRun() {
        harness::InstallFastTime();
        char here[4096];
        previousDirectory_ = getcwd(here, sizeof here) ? here : "/";
    }
    ~FaultRun() {
        tap_.Stop();
        if (chdir(previousDirectory_.c_str()) != 0) std::perror("chdir");
        harness::RestoreTime();
    }

    ScratchDirectory directory;
    SimSession sim;
    std::string imagePath;
    std::vector<std::string> placedNames;

    void PlaceImage(std::size_t size) {
        const auto bytes = MakeImage(size, 11);
        imagePath = directory / "expected-app.bin";
        ASSERT_TRUE(WriteFile(imagePath, bytes));
        placedNames = AppImageNames();
        ASSERT_FALSE(placedNames.empty());
        for (const auto& name : placedNames) ASSERT_TRUE(WriteFile(directory / name, bytes));
    }

    // Starts the simulator (and the tap in front of it, if asked) and points COM1 there.
    void StartLine(std::vector<std::string> args, bool useTap, const LineTap::Plan& plan) {
        args.insert(args.begin(), {"--baud", "0"});
        ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, args, directory.Path()));
        std::string pty = sim.Pty();
        if (useTap) {
            ASSERT_TRUE(tap_.Start(sim.Pty(), plan));
            pty = tap_.UtilityPty();
        }
        ASSERT_EQ(setenv("COMFLASH_COM1", pty.c_str(), 1), 0);
    }
    LineTap& Tap() { return tap_; }

    // One manufacturing-mode run to its end.
    void Run() {
        ASSERT_EQ(chdir(directory.Path().c_str()), 0);
        {
            harness::EngineRun engine;
            engine.Run().Options.ManufacturingMode = 1;
            const bool ended = engine.LoadAndWait(kRunLimit);
            refusedForLog = engine.Run().RunRefusedForLog;
            EXPECT_TRUE(ended || refusedForLog) << "the run did not end by itself";
            shown = engine.Host().Statuses();
            if (!shown.empty()) status = shown.back().status;
        }  // the run's thread is joined: its log line is written
        mfgLog = ReadFileText(directory / "MfgLog.txt");
    }

    bool refusedForLog = false;
    RunStatus status = RunStatus::Identifying;
    std::vector<harness::ShownStatus> shown;
    std::string mfgLog;

    bool StatusWasShown(RunStatus status, const std::string& name = "") const {
        for (const auto& one : shown)
            if (one.status == status && one.name == name) return true;
        return false;
    }

private:
    std::string previousDirectory_;
    LineTap tap_;
};

void ExpectNothingOutsideImage(const std::string& report) {
    ASSERT_FALSE(report.empty()) << "no simulator report";
    EXPECT_EQ(ReportNumber(report, "unexpected_bytes"), 0) << report;
    EXPECT_EQ(ReportNumber(report, "stray_block_replies"), 0) << report;
    const std::string app = ReportImage(report, "app");
    if (app.empty()) return;
    EXPECT_EQ(ReportNumber(app, "answered_past_end"), 0) << report;
    EXPECT_EQ(ReportNumber(app, "bad_replies"), 0) << report;
}

void CheckOutcome(FaultRun& run, const Case& c) {
    EXPECT_EQ(run.status, c.status);
    EXPECT_EQ(run.mfgLog, c.mfgLog);
    const std::string& report = run.sim.Report();
    const std::string app = ReportImage(report, "app");
    if (c.blocks >= 0) {
        EXPECT_EQ(ReportNumber(app, "blocks"), c.blocks) << report;
    }
    if (c.resends >= 0) {
        EXPECT_EQ(ReportNumber(app, "resends"), c.resends) << report;
    }
    if (c.flushPatterns >= 0) {
        EXPECT_EQ(ReportNumber(app, "flush_patterns"), c.flushPatterns) << report;
    }
    const bool complete = ReportFlag(app, "matches_expected");
    EXPECT_EQ(complete, c.imageComplete) << report;
    ExpectNothingOutsideImage(report);
}

constexpr RunStatus kTimedOut = RunStatus::TimeoutCancelled;
const std::string kFailTimeout = "Fail 9\r\n";
const std::string kPass = "Pass 0\r\n";

LineTap::Plan Plan(LineTap::Fault fault, int block, std::vector<unsigned char> garbage = {0xA5, 0x00, 0x5A}) {
    LineTap::Plan plan;
    plan.fault = fault;
    plan.block = block;
    plan.garbage = std::move(garbage);
    return plan;
}

class TransferFaults : public ::testing::TestWithParam<Case> {};

TEST_P(TransferFaults, EndsAsItShould) {
    const Case& c = GetParam();
    FaultRun run;
    run.PlaceImage(c.imageBytes);
    std::vector<std::string> args = c.simArgs;
    if (std::find(args.begin(), args.end(), "--max-bytes") == args.end())
        args.insert(args.end(), {"--expect", "app=" + run.imagePath});
    run.StartLine(args, c.useTap, c.tap);
    run.Run();
    // The run is over: whatever the appliance will get has been sent. A
    // complete update ends the simulator by itself (second reboot request).
    if (c.mfgLog == kPass) {
        EXPECT_TRUE(run.sim.Finish(kStartWaitMs)) << "no second reboot request";
    } else {
        run.sim.Finish(kSettleMs);
    }
    CheckOutcome(run, c);
    if (c.useTap && c.tap.fault != LineTap::Fault::None) {
        EXPECT_TRUE(run.Tap().FaultApplied());
    }
}

const Case kTransferCases[] = {
    // No block request gets through after the download request: when its 700
    // ticks run out, block 0 (inside the image) is sent unasked, twice, each
    // time with two flush patterns. (The simulator, whose requests the tap
    // swallowed, takes the first as its answer: it counts no resend.)
    {"SilentAfterDownloadRequest", 12800, {}, Plan(LineTap::Fault::Silence, 0), true, kTimedOut, kFailTimeout, 1,
     -1, 4, false},
    // The appliance stops asking: the last block answered is sent twice more,
    // each time with two flush patterns, then the run is given up.
    {"SilentAfterBlock0", 12800, {"--stop-after", "app:0"}, {}, false, kTimedOut, kFailTimeout, 1, 2, 4, false},
    {"SilentAfterBlock1", 12800, {"--stop-after", "app:1"}, {}, false, kTimedOut, kFailTimeout, 2, 2, 4, false},
    {"SilentAfterBlock511", 131072, {"--stop-after", "app:511"}, {}, false, kTimedOut, kFailTimeout, 512, 2, 4,
     false},
    // Every block is there, but without the request past the end the
    // transfer never counts as done.
    {"SilentAfterLastBlock", 12800, {"--stop-after", "app:99"}, {}, false, kTimedOut, kFailTimeout, 100, 2, 4,
     true},
    // Asked three times in a row: block, repeat answer 01, block again.
    {"OneBlockRequestedThreeTimes", 12800, {"--repeat", "app:5"}, {}, false, RunStatus::UpdateComplete, kPass,
     100, 0, 0, true},
    // The cable is pulled: the writes fail, the time-outs end the run.
    {"LineDroppedMidTransfer", 12800, {"--drop-after", "app:20"}, {}, false, kTimedOut, kFailTimeout, 21, -1, -1,
     false},
    // A reply split in two writes is put together again.
    {"SplitBlockRequest", 12800, {}, Plan(LineTap::Fault::Split, 50), true, RunStatus::UpdateComplete, kPass, 100,
     0, 0, true},
    // Bytes that frame as a short reply of an unknown code, followed by a
    // length larger than what is queued: the whole packet queue is dropped,
    // the request with it; the time-out resend of block 49 makes the
    // appliance ask again.
    {"GarbageThatFramesAsUnknownReply", 12800, {}, Plan(LineTap::Fault::GarbageBefore, 50, {0x02, 0x99, 0x77}),
     true, RunStatus::UpdateComplete, kPass, 100, 1, 2, true},
    // Garbage whose length byte (A5) promises more than ever comes: the
    // requests queue up behind it, unanswered, until the run is given up.
    {"GarbageWithLongLength", 12800, {}, Plan(LineTap::Fault::GarbageBefore, 50), true, kTimedOut, kFailTimeout,
     50, 2, 4, false},
    // A chattering line: noise neither stops identification's steps nor
    // re-arms the transfer's time-out (a junk byte every 200 ms here is every
    // 2 s on the shortened tick, inside the 500-tick time-out).
    {"FloodDuringIdentification", 12800, {"--profile", "silent", "--chatter", "0"}, {}, false,
     RunStatus::UnsupportedLanguage, "Fail 8\r\n", -1, -1, -1, false},
    {"JunkDuringATransferAfterBlock5", 12800, {"--stop-after", "app:5", "--chatter", "transfer:200"}, {}, false,
     kTimedOut, kFailTimeout, 6, 2, 4, false},
    // A first request far past the end: answered with block 0 (the first
    // answer after a download request always is), asked again, then the
    // image counts as done without another byte sent. The appliance ends it,
    // so the run concludes as complete.
    {"FirstRequestBeyondImage", 12800, {"--max-bytes", "389120", "--first-block", "3000"}, {}, false,
     RunStatus::UpdateComplete, kPass, 1, 0, 0, false},
};

INSTANTIATE_TEST_SUITE_P(Campaign, TransferFaults, ::testing::ValuesIn(kTransferCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

// A request for a block beyond the image buffer itself, in the middle of a transfer.
TEST(EngineFaults, RequestBeyondImageBuffer) {
    FaultRun run;
    run.PlaceImage(12800);
    LineTap::Plan plan;
    plan.fault = LineTap::Fault::Rewrite;
    plan.block = 50;
    plan.rewriteTo = 0xFFFF;
    run.StartLine({"--expect", "app=" + run.imagePath}, true, plan);
    run.Run();
    EXPECT_TRUE(run.sim.Finish(kStartWaitMs)) << "no second reboot request";
    EXPECT_TRUE(run.Tap().FaultApplied());
    // The utility takes the request as the end of the image; the appliance,
    // still waiting for block 50, gets nothing more of it.
    EXPECT_EQ(run.status, RunStatus::UpdateComplete);
    EXPECT_EQ(run.mfgLog, kPass);
    EXPECT_EQ(ReportNumber(ReportImage(run.sim.Report(), "app"), "blocks"), 50) << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

// The image disappears, or is locked by another holder, after the product
// was identified and before it is loaded.
class ImageGoneAfterIdentification : public ::testing::TestWithParam<bool> {};

TEST_P(ImageGoneAfterIdentification, NothingIsSent) {
    const bool lockInsteadOfDelete = GetParam();
    FaultRun run;
    run.PlaceImage(12800);
    run.StartLine({"--expect", "app=" + run.imagePath}, true, {});
    std::vector<int> locks;
    // 01 6F is the last identification request; loading comes 50 ticks later.
    run.Tap().OnUtilityRequest(0x01, 0x6F, [&] {
        for (const auto& name : run.placedNames) {
            const std::string path = run.directory / name;
            if (lockInsteadOfDelete) {
                const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
                if (fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0) locks.push_back(fd);
            } else {
                unlink(path.c_str());
            }
        }
    });
    run.Run();
    run.sim.Finish(kSettleMs);
    for (int fd : locks) close(fd);
    if (lockInsteadOfDelete) {
        EXPECT_EQ(locks.size(), run.placedNames.size());
    }
    EXPECT_EQ(run.status, RunStatus::NoUpdatePerformed);
    EXPECT_EQ(run.mfgLog, "Fail 4\r\n");
    bool shown = false;
    for (const auto& name : run.placedNames) shown = shown || run.StatusWasShown(RunStatus::UnableToOpenFile, name);
    EXPECT_TRUE(shown) << "no \"Unable to open file\" status";
    EXPECT_TRUE(ReportImage(run.sim.Report(), "app").empty()) << run.sim.Report();
    // No image was loaded, so the port was never opened after identification:
    // the two reboot requests go to a closed port and are lost.
    EXPECT_EQ(ReportNumber(run.sim.Report(), "reboots"), 0) << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

INSTANTIATE_TEST_SUITE_P(Campaign, ImageGoneAfterIdentification, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return std::string(info.param ? "Locked" : "Deleted");
                         });

// An old log that cannot be removed: a script would read it as this run's,
// so the run stops before the port is opened and nothing reaches the line.
TEST(EngineFaults, ManufacturingLogThatCannotBeRemovedStopsTheRunFirst) {
    FaultRun run;
    run.PlaceImage(12800);
    ASSERT_EQ(mkdir((run.directory / "MfgLog.txt").c_str(), 0755), 0);
    ASSERT_TRUE(WriteFile(run.directory / "MfgLog.txt/keep", {1}));
    run.StartLine({"--expect", "app=" + run.imagePath}, false, {});
    run.Run();
    run.sim.Finish(kSettleMs);
    EXPECT_TRUE(run.refusedForLog);
    EXPECT_FALSE(run.StatusWasShown(RunStatus::Identifying));
    EXPECT_EQ(ReportRequests(run.sim.Report()), std::vector<std::string>{}) << run.sim.Report();
    EXPECT_TRUE(ReportImage(run.sim.Report(), "app").empty()) << run.sim.Report();
    struct stat info {};
    ASSERT_EQ(stat((run.directory / "MfgLog.txt").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    ExpectNothingOutsideImage(run.sim.Report());
}

// Another program holds the port for the whole run.
TEST(EngineFaults, PortHeldByAnotherProgram) {
    FaultRun run;
    run.PlaceImage(12800);
    run.StartLine({"--expect", "app=" + run.imagePath}, false, {});
    auto holder = platform::CreateCommDevice();
    ASSERT_EQ(holder->Open(1), platform::CommOpenResult::Opened);
    run.Run();
    holder->Close();
    run.sim.Finish(kSettleMs);
    EXPECT_EQ(run.status, RunStatus::NoProduct);
    EXPECT_EQ(run.mfgLog, "Fail 3\r\n");
    EXPECT_EQ(ReportRequests(run.sim.Report()), std::vector<std::string>{}) << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

}  // namespace
}  // namespace faults
