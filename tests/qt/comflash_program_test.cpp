// The shipped program, build/comflash, as a production line runs it: /F
// against comflash-sim on the offscreen platform, judged by its exit status.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "catalogue/firmware_catalogue.h"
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
    // As from a plain shell (no XDG_RUNTIME_DIR either): the run's own lines
    // and nothing of Qt's, whether the platform was ours to pick or the user's.
    const char* const plainShells[] = {
        "exec env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR \"$0\" \"$@\" 2>&1",
        "exec env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR QT_QPA_PLATFORM=offscreen \"$0\" \"$@\" 2>&1",
    };
    for (const char* shell : plainShells) {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({3}, {"--profile", "silent"}));
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh", {"-c", shell, COMFLASH_BINARY, "/F"}, appliance.directory.Path(),
                                  {"COMFLASH_COM1=" + appliance.sim.Pty()}, true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs)) << shell;
        EXPECT_EQ(program.ExitStatus(), 3) << shell;  // ran: nothing answered
        EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Fail 3\r\n");
        std::istringstream output(program.RestOfOutput());
        int lines = 0;
        for (std::string line; std::getline(output, line); ++lines)
            EXPECT_EQ(line.rfind("comflash: ", 0), 0u) << shell << ": " << line;
        EXPECT_EQ(lines, 1) << shell;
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
        // That line, then the run's own final line and nothing of Qt's.
        EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2) << output;
        EXPECT_NE(output.find("\ncomflash: no product connected, exit 3"), std::string::npos) << output;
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

// The program's own lines on standard error (Qt may add its own).
std::vector<std::string> ComflashLines(const std::string& output) {
    std::vector<std::string> lines;
    std::istringstream in(output);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("comflash: ", 0) == 0) lines.push_back(line);
    return lines;
}

// Runs the program through the shell with `redirect` (say "2>&1 >/dev/null"
// for standard error alone) and returns what it printed; `status` gets the exit status.
std::string RunShipped(const std::vector<std::string>& args, const std::string& redirect, const std::string& directory,
                       const std::vector<std::string>& environment, int& status) {
    std::vector<std::string> shellArgs = {"-c", "exec env -u DISPLAY -u WAYLAND_DISPLAY \"$0\" \"$@\" " + redirect,
                                          COMFLASH_BINARY};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    faults::ChildProcess program;
    status = -1;
    if (!program.Start("/bin/sh", shellArgs, directory, environment, true)) return "";
    if (!program.WaitExit(RunLimitMs)) return "hung";
    status = program.ExitStatus();
    return program.RestOfOutput();
}

// --require-all-images judges manufacturing runs only: a window closed
// without a run still ends 0.
TEST(ComflashProgram, RequireAllImagesLeavesAWindowRunAlone) {
    faults::ScratchDirectory directory;
    int status = -1;
    // The window saves its picture and closes as Done would, no run made.
    RunShipped({"--require-all-images"}, "2>/dev/null", directory.Path(),
               {"QT_QPA_PLATFORM=offscreen", "COMFLASH_COM1=", "COMFLASH_SCREENSHOT=" + directory / "shot.png"},
               status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(faults::ReadFileText(directory / "shot.png"), "");
}

// --help, --version and --list-ports answer on standard output and end at
// once, without a display; a bad long option is one line and status 64.
TEST(ComflashProgram, LongOptionsThatEndAtOnce) {
    faults::ScratchDirectory directory;
    const std::vector<std::string> noDisplay = {"QT_QPA_PLATFORM="};
    int status = -1;

    const std::string help = RunShipped({"/F", "--help"}, "2>/dev/null", directory.Path(), noDisplay, status);
    EXPECT_EQ(status, 0);
    for (const char* part : {"Usage: comflash", "/F", "/D", "/O<brand>", "--port=DEVICE", "--language=CODE",
                             "--list-ports", "--version", " 64 ", " 10 ", "COMFLASH_COM<n>", "COMFLASH_DEBUG",
                             "COMFLASH_BYTE_TRACE", "--identify", "--report=FILE", "--require-all-images", " 11 ",
                             "/?", "Without /F"})
        EXPECT_NE(help.find(part), std::string::npos) << part;
    EXPECT_EQ(faults::ReadFileText(directory / "MfgLog.txt"), "");  // no run

    EXPECT_EQ(RunShipped({"--version"}, "2>/dev/null", directory.Path(), noDisplay, status),
              "comflash " COMFLASH_VERSION "\n");
    EXPECT_EQ(status, 0);

    const std::string ports = RunShipped({"--list-ports"}, "2>/dev/null", directory.Path(),
                                         {"QT_QPA_PLATFORM=", "COMFLASH_COM1=" + directory / "adapter",
                                          "COMFLASH_COM3=/dev/comflash-test-port"},
                                         status);
    EXPECT_EQ(status, 0);
    EXPECT_NE(ports.find("COM1  " + directory / "adapter" + "\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find("COM3  /dev/comflash-test-port\n"), std::string::npos) << ports;
    EXPECT_NE(ports.find("Serial devices found:"), std::string::npos) << ports;
    EXPECT_EQ(ports.rfind("COM1", 0), 0u) << ports;

    struct Bad {
        std::vector<std::string> args;
        const char* named;
    };
    const Bad bad[] = {
        {{"/F", "--bogus"}, "--bogus"},
        {{"--language=xx", "/F"}, "--language=xx"},
        {{"--port", "/dev/ttyUSB0"}, "--port"},
        {{"--version=2"}, "--version=2"},
    };
    for (const Bad& row : bad) {
        std::string stdoutText = RunShipped(row.args, "2>/dev/null", directory.Path(), noDisplay, status);
        EXPECT_EQ(status, 64) << row.named;
        EXPECT_EQ(stdoutText, "") << row.named;
        const std::string error = RunShipped(row.args, "2>&1 >/dev/null", directory.Path(), noDisplay, status);
        EXPECT_EQ(std::count(error.begin(), error.end(), '\n'), 1) << error;
        EXPECT_NE(error.find(row.named), std::string::npos) << error;
        EXPECT_NE(error.find("--help"), std::string::npos) << error;
    }
    EXPECT_EQ(faults::ReadFileText(directory / "MfgLog.txt"), "");
}

// A port that cannot be opened: one line names the port, its device and the
// cause, with and without the debug output; the exit status is 1 while
// MfgLog.txt says what identification concluded ("Fail 3").
TEST(ComflashProgram, PortErrorsSaySo) {
    faults::ScratchDirectory directory;
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const std::string held = ptsname(master);
    const int holder = open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
    struct Row {
        const char* what;
        std::string device;
        std::vector<std::string> environment;
        const char* cause;
    };
    const std::string missing = directory / "no-such-port";
    const Row rows[] = {
        {"missing", missing, {"COMFLASH_COM1=" + missing}, "no such device"},
        {"missing, debug output on", missing, {"COMFLASH_COM1=" + missing, "COMFLASH_DEBUG=1"}, "no such device"},
        {"held by another program", held, {"COMFLASH_COM1=" + held}, "in use by another program"},
        {"named with --port", held, {"COMFLASH_COM1="}, "in use by another program"},
    };
    for (const Row& row : rows) {
        std::vector<std::string> environment = row.environment;
        environment.insert(environment.end(), {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C"});
        std::vector<std::string> args = {"/F"};
        if (std::string(row.what) == "named with --port") args.push_back("--port=" + row.device);
        int status = -1;
        const std::string error = RunShipped(args, "2>&1 >/dev/null", directory.Path(), environment, status);
        EXPECT_EQ(status, 1) << row.what;
        const std::string expected = "comflash: cannot open COM1 (" + row.device + "): " + row.cause;
        int seen = 0;
        for (const std::string& line : ComflashLines(error)) seen += line == expected ? 1 : 0;
        EXPECT_EQ(seen, 1) << row.what << ":\n" << error;
        EXPECT_EQ(faults::ReadFileText(directory / "MfgLog.txt"), "Fail 3\r\n") << row.what;
        const std::vector<std::string> lines = ComflashLines(error);
        ASSERT_FALSE(lines.empty()) << row.what;
        EXPECT_EQ(lines.back().rfind("comflash: the COM port could not be opened, exit 1, MfgLog.txt \"Fail 3\"", 0), 0u)
            << lines.back();
    }
    close(holder);

    // A user outside the port's group: the cause says how to mend it.
    if (geteuid() == 0) {
        ASSERT_EQ(chmod(held.c_str(), 0600), 0);
        ASSERT_EQ(chmod(directory.Path().c_str(), 0777), 0);
        faults::ChildProcess program;
        ASSERT_TRUE(program.Start("/bin/sh",
                                  {"-c", "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$0\" /F 2>&1 >/dev/null",
                                   COMFLASH_BINARY},
                                  directory.Path(), {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "COMFLASH_COM1=" + held},
                                  true));
        ASSERT_TRUE(program.WaitExit(RunLimitMs));
        const std::string output = program.RestOfOutput();
        EXPECT_EQ(program.ExitStatus(), 1) << output;
        const std::string expected =
            "comflash: cannot open COM1 (" + held + "): permission denied: add the user to the dialout group";
        EXPECT_NE(output.find(expected), std::string::npos) << output;
    }
    close(master);
}

// /F on standard error: a line as each transfer starts, its progress every
// 10 %, each named image that did not load with its reason, and a final line;
// none of it in the logs. `/F --port=... /D` is F, D and that port.
TEST(ComflashProgram, ManufacturingProgressOnStandardError) {
    qttest::SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({20}, {"--baud", "0"}));
    const qttest::SampleImages names = qttest::SampleImageNames();
    // The graphics chip image is a folder; settings and subsystem images are missing.
    ASSERT_EQ(mkdir((appliance.directory / names.graphics).c_str(), 0755), 0);
    int status = -1;
    const std::string error =
        RunShipped({"/F", "--port=" + appliance.sim.Pty(), "/D"}, "2>&1 >/dev/null", appliance.directory.Path(),
                   {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1="}, status);
    EXPECT_EQ(status, 0) << error;
    std::vector<std::string> lines = ComflashLines(error);
    ASSERT_FALSE(lines.empty()) << error;
    // The final line ends with the run's duration and throughput, whatever they were.
    std::smatch timing;
    ASSERT_TRUE(std::regex_search(lines.back(), timing, std::regex("; in [0-9]+\\.[0-9] s, [0-9]+\\.[0-9] kB/s$")))
        << lines.back();
    lines.back().erase(static_cast<std::size_t>(timing.position(0)));
    std::vector<std::string> expected = {"comflash: sending application image " + names.app + " (2560 bytes)"};
    for (int step = 10; step <= 100; step += 10)
        expected.push_back("comflash: application " + names.app + " " + std::to_string(step) + "%");
    expected.push_back("comflash: graphics chip image " + names.graphics + " not loaded: not a regular file");
    expected.push_back("comflash: subsystem image " + names.subsystem + " not loaded: no such file");
    expected.push_back("comflash: update complete, exit 0, MfgLog.txt \"Pass 0\"; application sent (" + names.app +
                       "), settings not loaded (no such file), graphics chip not loaded (not a regular file), "
                       "subsystem not loaded (no such file)");
    EXPECT_EQ(lines, expected) << error;
    EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Pass 0\r\n");
    const std::string trace = faults::ReadFileText(appliance.directory / "KovDbg.txt");
    EXPECT_NE(trace.find("Loading Application File"), std::string::npos) << "/D was not seen";
    EXPECT_EQ(trace.find("comflash"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("10%"), std::string::npos) << trace;
    appliance.Finish();
}

// A small image's progress reaches 100 % once it went whole, though the
// percentage of its last block stays short of it; a set but empty
// COMFLASH_COM<n> is no device: nothing is opened, nothing written.
TEST(ComflashProgram, SmallImageReachesHundredAndEmptyPortOpensNothing) {
    {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({3}, {"--baud", "0"}));
        const qttest::SampleImages names = qttest::SampleImageNames();
        int status = -1;
        const std::string error = RunShipped({"/F"}, "2>&1 >/dev/null", appliance.directory.Path(),
                                             {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                                              "COMFLASH_COM1=" + appliance.sim.Pty()},
                                             status);
        EXPECT_EQ(status, 0) << error;
        std::vector<std::string> progress;
        for (const std::string& line : ComflashLines(error))
            if (line.rfind("comflash: application ", 0) == 0) progress.push_back(line);
        const std::string prefix = "comflash: application " + names.app + " ";
        EXPECT_EQ(progress, (std::vector<std::string>{prefix + "30%", prefix + "60%", prefix + "100%"})) << error;
        appliance.Finish();
    }
    {
        faults::ScratchDirectory directory;
        const std::string trace = directory / "bytes.txt";
        int status = -1;
        const std::string error = RunShipped({"/F"}, "2>&1 >/dev/null", directory.Path(),
                                             {"QT_QPA_PLATFORM=offscreen", "LC_ALL=C", "COMFLASH_COM1=",
                                              "COMFLASH_BYTE_TRACE=" + trace},
                                             status);
        EXPECT_EQ(status, 1) << error;
        EXPECT_EQ(faults::ReadFileText(trace), "") << "bytes went to a port found instead";
        EXPECT_NE(error.find("comflash: cannot open COM1 (no device"), std::string::npos) << error;
        EXPECT_EQ(faults::ReadFileText(directory / "MfgLog.txt"), "Fail 3\r\n");
        const std::string ports = RunShipped({"--list-ports"}, "2>/dev/null", directory.Path(),
                                             {"QT_QPA_PLATFORM=", "COMFLASH_COM1=", "COMFLASH_COM2="}, status);
        EXPECT_EQ(ports.rfind("COM1  none\nCOM2  none\n", 0), 0u) << ports;
    }
}

// /? is --help, as Windows programs take it; -h keeps its switch meaning.
TEST(ComflashProgram, SlashQuestionMarkIsHelp) {
    faults::ScratchDirectory directory;
    int status = -1;
    const std::string help = RunShipped({"--help"}, "2>/dev/null", directory.Path(), {"QT_QPA_PLATFORM="}, status);
    ASSERT_EQ(status, 0);
    EXPECT_EQ(RunShipped({"/?"}, "2>/dev/null", directory.Path(), {"QT_QPA_PLATFORM="}, status), help);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(RunShipped({"/F", "/?"}, "2>/dev/null", directory.Path(), {"QT_QPA_PLATFORM="}, status), help);
    EXPECT_EQ(faults::ReadFileText(directory / "MfgLog.txt"), "");  // nothing ran
}

// --identify against each kind of appliance: the line carries identification
// requests only (no command 22, download request or reboot), the printed
// facts and image choices are the profile's, and the status tells the outcome.
// How --identify names an image that is not in the folder.
std::string Missing(const std::string& name) {
    return name.empty() ? "none named for this product" : name + ", not loadable: no such file";
}

TEST(ComflashProgram, IdentifyProbesWithoutChangingTheAppliance) {
    struct Row {
        const char* what;
        std::vector<std::string> simArgs;
        std::vector<std::string> switches;
        int status;
        std::vector<std::string> lines;  // each printed whole
    };
    const std::string app3 = FirmwareCatalogue::ApplicationImage(3, 2, 0);
    const Row rows[] = {
        {"default", {}, {}, 0,
         {"result: identified", "product ID: 0x03", "family: 0x03", "application version: 2.0.7",
          "boot loader version: 1.0.3", "brand: 2 (Morvale)", "users: 4", "systems: 8", "language: en",
          "graphics chip image: " + Missing(FirmwareCatalogue::GraphicsChipImage(3, 2)),
          "with /F: the update would run"}},
        {"family7", {"--profile", "family7"}, {}, 0, {"product ID: 0x07", "family: 0x07"}},
        {"family8", {"--profile", "family8"}, {}, 0, {"family: 0x08"}},
        {"family9", {"--profile", "family9"}, {}, 0,
         {"family: 0x09", "subsystem image: " + Missing(FirmwareCatalogue::SubsystemImage(9, 2))}},
        {"old125", {"--profile", "old125"}, {}, 0,
         {"application version: 1.2.5", "brand: none",
          "older product: an update would send command 22 and use 5208476.bin",
          "application image: 5208476.bin, not loadable: no such file",
          "graphics chip image: none named for this product"}},
        {"brand override", {}, {"/OTarn"}, 0,
         {"brand: 1 (Tarn), /OTarn applied", "application image: " + Missing(FirmwareCatalogue::ApplicationImage(3, 1, 0))}},
        {"brand outside the table", {"--brand", "12"}, {}, 2,
         {"result: invalid product connected", "brand: 12 (not in the brand table)"}},
        {"silent", {"--profile", "silent"}, {}, 3, {"result: no product connected"}},
    };
    for (const Row& row : rows) {
        qttest::SimulatedAppliance appliance;
        ASSERT_TRUE(appliance.Start({3}, row.simArgs, 5)) << row.what;
        std::vector<std::string> args = {"--identify"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        int status = -1;
        const std::string out = RunShipped(args, "2>/dev/null", appliance.directory.Path(),
                                           {"QT_QPA_PLATFORM=", "LANG=C", "LC_ALL=C",
                                            "COMFLASH_COM1=" + appliance.sim.Pty()},
                                           status);
        EXPECT_EQ(status, row.status) << row.what << "\n" << out;
        EXPECT_EQ(out.rfind("port: COM1\ndevice: " + appliance.sim.Pty() + "\n", 0), 0u) << out;
        for (const std::string& line : row.lines)
            EXPECT_NE(out.find("\n" + line + "\n"), std::string::npos) << row.what << ": " << line << "\n" << out;
        if (std::string(row.what) == "default") {
            EXPECT_NE(out.find("\napplication image: " + app3 + ", 384 bytes, sha256 "), std::string::npos) << out;
        }
        EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "") << row.what;
        const std::string report = appliance.Finish(1000);
        EXPECT_EQ(faults::ReportNumber(report, "command22"), 0) << row.what << report;
        EXPECT_EQ(faults::ReportNumber(report, "reboots"), 0) << row.what << report;
        EXPECT_EQ(faults::ReportNumber(report, "unexpected_bytes"), 0) << row.what << report;
        EXPECT_EQ(faults::ReportImage(report, "app"), "") << row.what << report;
        const auto requests = faults::ReportRequests(report);
        ASSERT_TRUE(requests.has_value()) << report;
        EXPECT_FALSE(requests->empty()) << report;
        for (const std::string& code : *requests)
            EXPECT_TRUE(code == "15" || code == "17" || code == "6f" || code == "2f" || code == "6e")
                << row.what << ": " << code;
    }
    // A port that cannot be opened.
    faults::ScratchDirectory directory;
    int status = -1;
    const std::string out = RunShipped({"--identify"}, "2>/dev/null", directory.Path(),
                                       {"QT_QPA_PLATFORM=", "COMFLASH_COM1=" + directory / "no-such-port"}, status);
    EXPECT_EQ(status, 1);
    EXPECT_NE(out.find("\nresult: the COM port could not be opened\n"), std::string::npos) << out;
}

}  // namespace
