// The shipped program, build/comflash, as a production line runs it: /F
// against comflash-sim on the offscreen platform, judged by its exit status.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qt/sim_appliance.h"

namespace {

constexpr int RunLimitMs = 240000;  // only a hung program reaches it

struct ProgramRow {
    const char* what;
    int appBlocks;
    std::vector<std::string> simArgs;
    bool sameVersion;  // the image carries the version the appliance reports
    int exitStatus;
    const char* mfgLog;
};

// The image under the default product's name, with bytes 12..14 set to the
// simulator's application version 2.0.7 when asked.
void StampVersion(const std::string& path) {
    std::string bytes = faults::ReadFileText(path);
    ASSERT_GE(bytes.size(), 15u);
    bytes[12] = 2;
    bytes[13] = 0;
    bytes[14] = 7;
    ASSERT_TRUE(faults::WriteFile(path, std::vector<unsigned char>(bytes.begin(), bytes.end())));
}

TEST(ComflashProgram, ManufacturingModeEndsByItselfWithTheRunsStatus) {
    const ProgramRow rows[] = {
        {"full update", 3, {"--baud", "0"}, false, 0, "Pass 0\r\n"},
        {"no update required", 3, {"--baud", "0"}, true, 0, "Pass 7\r\n"},
        {"nothing answers", 3, {"--profile", "silent"}, false, 3, "Fail 3\r\n"},
    };
    for (const ProgramRow& row : rows) {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({row.appBlocks}, row.simArgs)) << row.what;
        if (row.sameVersion) StampVersion(appliance.directory / qttest::SampleImageNames().app);
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F"}, appliance.directory.Path(),
                                  {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                                   "COMFLASH_COM1=" + appliance.sim.Pty()},
                                  false))
            << row.what;
        ASSERT_TRUE(program.WaitExit(RunLimitMs)) << row.what << ": comflash hung";
        EXPECT_EQ(program.ExitStatus(), row.exitStatus) << row.what;
        EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), row.mfgLog) << row.what;
        // A full run ends the simulator with its reboot requests; stop any other at once.
        const std::string report = appliance.Finish(row.exitStatus == 0 && !row.sameVersion ? 60000 : 1000);
        if (row.exitStatus == 0 && !row.sameVersion) {
            EXPECT_NE(faults::ReportImage(report, "app").find("\"matches_expected\":true"), std::string::npos)
                << report;
        }
    }
}

// Without any display: /F picks the offscreen platform by itself; an
// operator's run says in one line that it needs a display.
TEST(ComflashProgram, WithoutADisplay) {
    faults::ScratchDirectory directory;
    const std::string unset = "exec env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \"$0\" \"$@\" 2>&1";
    {
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", unset, COMFLASH_BINARY}, directory.Path(), {}, true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs));
        EXPECT_NE(program.ExitStatus(), 0);
        const std::string output = program.RestOfOutput();
        EXPECT_NE(output.find("no display"), std::string::npos) << output;
        EXPECT_NE(output.find("/F"), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({3}, {"--profile", "silent"}));
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", unset, COMFLASH_BINARY, "/F"}, appliance.directory.Path(),
                                  {"COMFLASH_COM1=" + appliance.sim.Pty()}, true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 3);  // ran: nothing answered
        EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Fail 3\r\n");
        appliance.Finish(1000);
    }
}

// A display number with no X server behind it: no socket in the file system
// and none in the abstract namespace.
std::string UnreachableDisplay() {
    const std::string sockets = faults::ReadFileText("/proc/net/unix");
    for (int n = 99;; ++n) {
        const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
        if (access(socket.c_str(), F_OK) == 0) continue;
        if (sockets.find(socket + "\n") != std::string::npos) continue;
        return ":" + std::to_string(n);
    }
}

// A display that cannot be opened (a stale DISPLAY): /F falls back to the
// offscreen platform and says so in one line; an operator's run says in one
// line that the display cannot be opened and ends with status 1.
TEST(ComflashProgram, DisplayThatCannotBeOpened) {
    faults::ScratchDirectory runtime;  // Qt's runtime folder, so that it has nothing to say about it
    ASSERT_EQ(chmod(runtime.Path().c_str(), 0700), 0);
    const std::string display = UnreachableDisplay();
    const std::string stale = "exec env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY DISPLAY=" + display +
                              " XDG_RUNTIME_DIR=" + runtime.Path() + " \"$0\" \"$@\" 2>&1";
    {
        faults::ScratchDirectory directory;
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", stale, COMFLASH_BINARY}, directory.Path(), {}, true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 1);
        const std::string output = program.RestOfOutput();
        EXPECT_NE(output.find("display " + display + " cannot be opened"), std::string::npos) << output;
        EXPECT_NE(output.find("/F"), std::string::npos) << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
    }
    {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({3}, {"--profile", "silent"}));
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", stale, COMFLASH_BINARY, "/F"}, appliance.directory.Path(),
                                  {"COMFLASH_COM1=" + appliance.sim.Pty()}, true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 3);  // it ran: nothing answered
        EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Fail 3\r\n");
        const std::string output = program.RestOfOutput();
        EXPECT_NE(output.find("display " + display + " cannot be opened; running on the offscreen platform"),
                  std::string::npos)
            << output;
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 1) << output;
        appliance.Finish(1000);
    }
}

// A stack limit below the dialog's needs (1 MiB here): the window object
// lives on the heap instead and the run is the same.
TEST(ComflashProgram, RunsUnderASmallStackLimit) {
    qttest::SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({3}, {"--baud", "0"}));
    faults::ChildProcess program;
    ASSERT_TRUE(program.Start("/bin/sh", {"-c", "ulimit -s 1024 && exec \"$0\" /F", COMFLASH_BINARY},
                              appliance.directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + appliance.sim.Pty()},
                              false));
    ASSERT_TRUE(program.WaitExit(RunLimitMs));
    EXPECT_EQ(program.ExitStatus(), 0);
    EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Pass 0\r\n");
    appliance.Finish();
}

}  // namespace
