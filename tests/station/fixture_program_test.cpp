// The fixture through the shipped program: comflash /F --watch with each
// slot bound to a link in a folder of the test's own, the links made,
// removed and pointed at new simulators as cables are plugged, pulled and
// swapped. Every unit is updated once, each start record has its end, and
// SIGTERM ends the fixture with its summary.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it
constexpr int kSettleMs = 3000;

struct Plugged {
    ScratchDirectory reports;
    SimSession sim;
};

struct Fixture {
    ScratchDirectory images;   // the program's current directory
    ScratchDirectory devices;  // the slots' links
    std::vector<std::unique_ptr<Plugged>> sims;
    ChildProcess program;
    std::string said;

    std::string PlaceImage(std::uint8_t family, std::size_t blocks, unsigned seed) {
        const auto bytes = MakeImage(blocks * 128, seed);
        const std::string expected = images / ("expected-" + std::to_string(family) + ".bin");
        EXPECT_TRUE(WriteFile(expected, bytes));
        for (const auto& name : AppImageNames(family)) EXPECT_TRUE(WriteFile(images / name, bytes));
        return expected;
    }
    std::string Slot(const std::string& name) const { return devices / name; }
    // A new simulator, its pty behind the slot's link (made or re-pointed).
    SimSession& Plug(const std::string& slot, const std::vector<std::string>& args) {
        sims.push_back(std::make_unique<Plugged>());
        SimSession& sim = sims.back()->sim;
        EXPECT_TRUE(sim.Start(COMFLASH_SIM_PATH, args, sims.back()->reports));
        const std::string link = Slot(slot);
        const std::string fresh = link + ".new";
        EXPECT_EQ(::symlink(sim.Pty().c_str(), fresh.c_str()), 0);
        EXPECT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
        return sim;
    }
    // As udev does when the adapter goes: the link goes too (a link left
    // behind could lead to the pty number a later simulator is given).
    void Pull(const std::string& slot) { ::unlink(Slot(slot).c_str()); }
    void Start(const std::vector<std::string>& slots, const std::string& report,
               const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"/F", "--watch", "--report=" + report};
        args.insert(args.end(), extra.begin(), extra.end());
        for (const auto& slot : slots) args.push_back("--port=" + Slot(slot));
        program.CaptureErrors = true;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, images.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    }
    // Reads the fixture's lines until one holds `text`.
    bool WaitFor(const std::string& text) {
        std::string line;
        while (program.ReadLine(line, kRunLimitMs)) {
            said += line + "\n";
            if (line.find(text) != std::string::npos) return true;
        }
        return false;
    }
    int Stop() {
        program.Signal(SIGTERM);
        EXPECT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
        said += program.RestOfOutput();
        return program.ExitStatus();
    }
};

// The records of kind "start" or "end" of a slot, sequence to line.
std::map<long, std::string> Records(const std::string& report, const std::string& kind, const std::string& port) {
    std::map<long, std::string> found;
    std::size_t at = 0;
    while (at < report.size()) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (ReportString(line, "fixture") == kind && ReportString(line, "port") == port)
            found[ReportNumber(line, "sequence")] = line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return found;
}

void ExpectUpdatedOnce(SimSession& sim) {
    ASSERT_TRUE(sim.Finish(kRunLimitMs)) << "the simulator did not end by itself";
    const std::string image = ReportImage(sim.Report(), "app");
    EXPECT_NE(image.find("\"matches_expected\":true"), std::string::npos) << sim.Report();
    EXPECT_EQ(ReportNumber(sim.Report(), "reboots"), 2) << sim.Report();
}

// Two slots: one sees a unit, then a unit of another product swapped in;
// the other a replug under a new pty while idle, then one mid-transfer.
// Every unit that stays in is updated once; the one pulled mid-transfer
// ends as a pulled cable does; start and end records pair up.
TEST(FixtureProgram, SlotsFollowTheirNamesThroughReplugsAndSwaps) {
    Fixture fixture;
    const std::string app = fixture.PlaceImage(3, 256, 1);
    const std::string other = fixture.PlaceImage(8, 200, 2);
    const std::string report = fixture.images / "report.jsonl";
    fixture.Start({"slotA", "slotB"}, report);
    ASSERT_TRUE(fixture.WaitFor("slotB: waiting"));

    SimSession& first = fixture.Plug("slotA", {"--baud", "115200", "--expect", "app=" + app});
    ASSERT_TRUE(fixture.WaitFor("slotA: passed - remove unit")) << fixture.said;
    ExpectUpdatedOnce(first);
    fixture.Pull("slotA");
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting")) << fixture.said;
    // The swap: another product on the same slot.
    SimSession& swapped =
        fixture.Plug("slotA", {"--baud", "115200", "--profile", "family8", "--expect", "app=" + other});
    ASSERT_TRUE(fixture.WaitFor("slotA: passed - remove unit")) << fixture.said;
    ExpectUpdatedOnce(swapped);
    fixture.Pull("slotA");

    // Slot B: a link that leads nowhere, then to a pty that was never the
    // slot's before (a replug while idle).
    SimSession& stalled =
        fixture.Plug("slotB", {"--baud", "115200", "--stall-at", "app:10:600000", "--expect", "app=" + app});
    ASSERT_TRUE(fixture.WaitFor("slotB: sending application image")) << fixture.said;
    // Mid-transfer the cable goes and the adapter comes back under a new name.
    fixture.Pull("slotB");
    ASSERT_TRUE(fixture.WaitFor("slotB: failed - remove unit")) << fixture.said;
    SimSession& replugged = fixture.Plug("slotB", {"--baud", "115200", "--expect", "app=" + app});
    ASSERT_TRUE(fixture.WaitFor("slotB: passed - remove unit")) << fixture.said;
    ExpectUpdatedOnce(replugged);
    fixture.Pull("slotB");
    stalled.Finish(kSettleMs);
    EXPECT_EQ(ReportNumber(stalled.Report(), "reboots"), 0);
    ASSERT_TRUE(fixture.WaitFor("slotB: waiting")) << fixture.said;

    EXPECT_EQ(fixture.Stop(), 13) << fixture.said;
    EXPECT_NE(fixture.said.find("Fixture summary"), std::string::npos) << fixture.said;
    const std::string records = ReadFileText(report);
    for (const auto& [slot, units] : std::vector<std::pair<std::string, std::size_t>>{{"slotA", 2}, {"slotB", 2}}) {
        SCOPED_TRACE(slot);
        const auto starts = Records(records, "start", fixture.Slot(slot));
        const auto ends = Records(records, "end", fixture.Slot(slot));
        EXPECT_EQ(starts.size(), units) << records;
        ASSERT_EQ(ends.size(), starts.size()) << records;
        for (const auto& [sequence, line] : starts) EXPECT_EQ(ends.count(sequence), 1u) << line;
    }
}

// A unit that boots again after its update and keeps answering is
// verified, then left alone until it is taken away: never updated twice.
TEST(FixtureProgram, ARebootedUnitIsVerifiedAndNotUpdatedAgain) {
    Fixture fixture;
    const std::string app = fixture.PlaceImage(3, 128, 4);
    const std::string report = fixture.images / "report.jsonl";
    fixture.Start({"slotA"}, report, {"--verify"});
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting"));
    SimSession& unit = fixture.Plug("slotA", {"--baud", "115200", "--boot-again", "500", "--expect", "app=" + app});
    ASSERT_TRUE(fixture.WaitFor("slotA: verifying")) << fixture.said;
    ASSERT_TRUE(fixture.WaitFor("slotA: passed - remove unit")) << fixture.said;
    // Several of the slot's looks at the unit still there (not a bound on any duration).
    std::this_thread::sleep_for(std::chrono::seconds(4));
    fixture.Pull("slotA");
    unit.Finish(kSettleMs);
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting")) << fixture.said;
    EXPECT_EQ(fixture.Stop(), 0) << fixture.said;
    EXPECT_EQ(fixture.said.find("run 2"), std::string::npos) << fixture.said;
    EXPECT_EQ(ReportNumber(unit.Report(), "reboots"), 2) << unit.Report();
    const std::string records = ReadFileText(report);
    EXPECT_EQ(Records(records, "start", fixture.Slot("slotA")).size(), 1u) << records;
    EXPECT_EQ(Records(records, "end", fixture.Slot("slotA")).size(), 1u) << records;
    EXPECT_NE(records.find("\"verified\":true"), std::string::npos) << records;
}

// A stop while a slot awaits its unit after the reboot ends the wait at once
// (the bound is its minute): the fixture ends with its summary, the unit
// counted as failed and its records saying it was stopped, not verified.
// A fixture that only ended by the stop's 5-second fallback (exit 10) would
// write neither.
// An appliance whose adapter goes as soon as it is told to reboot (its link
// goes at the simulator's last reboot request, while the run still waits
// out its reboot requests): nothing was left to send, so the unit passes as
// a single run would.
TEST(FixtureProgram, AnAdapterGoneAtTheRebootDoesNotFailTheUnit) {
    Fixture fixture;
    const std::string app = fixture.PlaceImage(3, 64, 6);
    const std::string report = fixture.images / "report.jsonl";
    fixture.Start({"slotA"}, report);
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting"));
    fixture.sims.push_back(std::make_unique<Plugged>());
    SimSession& unit = fixture.sims.back()->sim;
    ASSERT_TRUE(unit.Start(COMFLASH_SIM_PATH,
                           {"--baud", "0", "--reboots", "1", "--link", fixture.Slot("slotA"), "--unlink-at-reboot",
                            "--expect", "app=" + app},
                           fixture.sims.back()->reports));
    ASSERT_TRUE(fixture.WaitFor(" - remove unit")) << fixture.said;
    EXPECT_NE(fixture.said.find("slotA: passed - remove unit"), std::string::npos) << fixture.said;
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting")) << fixture.said;
    EXPECT_EQ(fixture.Stop(), 0) << fixture.said;
    unit.Finish(kSettleMs);
    const auto ends = Records(ReadFileText(report), "end", fixture.Slot("slotA"));
    ASSERT_EQ(ends.size(), 1u) << ReadFileText(report);
    EXPECT_EQ(ReportNumber(ends.begin()->second, "exit_status"), 0) << ends.begin()->second;
    EXPECT_NE(ReportImage(unit.Report(), "app").find("\"matches_expected\":true"), std::string::npos)
        << unit.Report();
}

TEST(FixtureProgram, AStopWhileVerifyingEndsTheWait) {
    Fixture fixture;
    const std::string app = fixture.PlaceImage(3, 64, 5);
    const std::string report = fixture.images / "report.jsonl";
    fixture.Start({"slotA"}, report, {"--verify"});
    ASSERT_TRUE(fixture.WaitFor("slotA: waiting"));
    SimSession& unit = fixture.Plug("slotA", {"--baud", "115200", "--boot-never", "--expect", "app=" + app});
    ASSERT_TRUE(fixture.WaitFor("slotA: verifying")) << fixture.said;
    EXPECT_EQ(fixture.Stop(), 13) << fixture.said;
    unit.Finish(kSettleMs);
    EXPECT_NE(fixture.said.find("slotA: update complete, stopped while verifying, exit 10"), std::string::npos)
        << fixture.said;
    EXPECT_NE(fixture.said.find("Fixture summary"), std::string::npos) << fixture.said;
    const std::string records = ReadFileText(report);
    const auto ends = Records(records, "end", fixture.Slot("slotA"));
    ASSERT_EQ(ends.size(), 1u) << records;
    EXPECT_EQ(ReportNumber(ends.begin()->second, "exit_status"), 10) << records;
    EXPECT_NE(records.find("\"verified\":null"), std::string::npos) << records;
    EXPECT_NE(records.find("\"mfglog\":\"Pass 0\""), std::string::npos) << records;
}

// --watch is a fixture of /F runs: without /F nothing is run.
TEST(FixtureProgram, WatchWithoutManufacturingModeIsAUsageError) {
    Fixture fixture;
    ChildProcess& program = fixture.program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--watch", "--port=" + fixture.Slot("slotA")}, fixture.images.Path(),
                              {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs));
    EXPECT_EQ(program.ExitStatus(), 64);
    EXPECT_NE(program.RestOfOutput().find("--watch runs a fixture with /F only"), std::string::npos);
}

}  // namespace
}  // namespace faults
