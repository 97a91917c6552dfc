// Faults through the shipped program at its real timing: build/comflash /F
// against comflash-sim. Each case asserts that the program ends by itself, is
// not killed by a signal, leaves the manufacturing log it should, and that the
// appliance received nothing outside the image.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <memory>
#include <cstdio>
#include <string>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

// Far beyond any of these runs (the longest is 2,500 ticks of at least 6 ms):
// only a hung program reaches it.
constexpr int kRunLimitMs = 240000;
constexpr int kImageBytes = 12800;  // 100 blocks
// After the program has ended: time for the simulator to take in what is on its way.
constexpr int kSettleMs = 1000;

// The simulator's default profile: family 3, brand 2. The language comes from
// the machine's locale, so every language's name gets the image.
std::vector<std::string> AppImageNames() {
    std::vector<std::string> names;
    for (std::uint8_t language = 0; language < 9; ++language) {
        const std::string name = FirmwareCatalogue::ApplicationImage(3, 2, language);
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

struct ProgramRun {
    ScratchDirectory directory;
    SimSession sim;
    ChildProcess program;
    std::string imagePath;

    // Writes the application image under every name it may be looked for by.
    void PlaceImage(std::size_t size) {
        const auto bytes = MakeImage(size, 7);
        imagePath = directory / "expected-app.bin";
        ASSERT_TRUE(WriteFile(imagePath, bytes));
        for (const auto& name : AppImageNames()) ASSERT_TRUE(WriteFile(directory / name, bytes));
    }
    void StartSim(std::vector<std::string> args) {
        args.insert(args.end(), {"--expect", "app=" + imagePath});
        ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, args, directory.Path()));
    }
    // With keepErrors, standard error is kept for child.RestOfOutput().
    void StartProgram(ChildProcess& child, const std::string& cwd, bool keepErrors = false) {
        child.CaptureErrors = keepErrors;
        ASSERT_TRUE(child.Start(COMFLASH_BINARY, {"/F"}, cwd,
                                {"QT_QPA_PLATFORM=offscreen", "COMFLASH_COM1=" + sim.Pty()}, keepErrors));
    }
    // The program must end by itself, by no signal; with F its exit status is
    // the run's result (0 for a pass).
    void ExpectProgramEnds(ChildProcess& child, int status, int limitMs = kRunLimitMs) {
        ASSERT_TRUE(child.WaitExit(limitMs)) << "comflash hung";
        ASSERT_LT(child.ExitStatus(), 128) << "comflash ended by signal " << child.ExitStatus() - 128;
        EXPECT_EQ(child.ExitStatus(), status);
    }
    std::string MfgLog(const std::string& cwd) { return ReadFileText(cwd + "/MfgLog.txt"); }
};

void ExpectNothingOutsideImage(const std::string& report) {
    ASSERT_FALSE(report.empty());
    EXPECT_EQ(ReportNumber(report, "unexpected_bytes"), 0) << report;
    EXPECT_EQ(ReportNumber(report, "stray_block_replies"), 0) << report;
    const std::string app = ReportImage(report, "app");
    EXPECT_EQ(ReportNumber(app, "answered_past_end"), 0) << report;
    EXPECT_EQ(ReportNumber(app, "bad_replies"), 0) << report;
}

TEST(ProgramFaults, AppliancePastLastBlockFallsSilent) {
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    run.StartSim({"--baud", "115200", "--stop-after", "app:99"});
    run.StartProgram(run.program, run.directory.Path());
    run.ExpectProgramEnds(run.program, 9);
    run.sim.Finish(kSettleMs);
    // Every block arrived, but the appliance never asked past the end: the
    // last block is sent twice more, each with two flush patterns, then the
    // run is given up and fails.
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Fail 9\r\n");
    const std::string app = ReportImage(run.sim.Report(), "app");
    EXPECT_EQ(ReportNumber(app, "blocks"), 100) << run.sim.Report();
    EXPECT_EQ(ReportNumber(app, "resends"), 2) << run.sim.Report();
    EXPECT_EQ(ReportNumber(app, "flush_patterns"), 4) << run.sim.Report();
    EXPECT_GE(ReportNumber(run.sim.Report(), "reboots"), 1) << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

// A chattering line stops no time-out: identification's steps and the
// transfer's time-out run out on time whatever noise arrives, and only a
// block request re-arms the transfer's.
struct ChatterCase {
    const char* name;
    std::vector<std::string> simArgs;
    int status;
    std::string mfgLog;
    long resends;  // -1: no transfer
};

void PrintTo(const ChatterCase& c, std::ostream* out) { *out << c.name; }

class ChatteringLine : public ::testing::TestWithParam<ChatterCase> {};

TEST_P(ChatteringLine, EveryTimeOutStillRunsOut) {
    const ChatterCase& c = GetParam();
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    run.StartSim(c.simArgs);
    run.StartProgram(run.program, run.directory.Path());
    run.ExpectProgramEnds(run.program, c.status);
    run.sim.Finish(kSettleMs);
    EXPECT_EQ(run.MfgLog(run.directory.Path()), c.mfgLog);
    const std::string app = ReportImage(run.sim.Report(), "app");
    if (c.resends >= 0) {
        EXPECT_EQ(ReportNumber(app, "resends"), c.resends) << run.sim.Report();
        EXPECT_EQ(ReportNumber(app, "flush_patterns"), 2 * c.resends) << run.sim.Report();
        ExpectNothingOutsideImage(run.sim.Report());
    } else {
        EXPECT_TRUE(app.empty()) << run.sim.Report();
        EXPECT_EQ(ReportNumber(run.sim.Report(), "unexpected_bytes"), 0) << run.sim.Report();
    }
}

const ChatterCase kChatterCases[] = {
    // Noise but no product: identification ends after its sequence; bytes
    // came but no ID, so family 0, for which there is no application image.
    {"FloodDuringIdentification", {"--baud", "115200", "--profile", "silent", "--chatter", "0"}, 8, "Fail 8\r\n",
     -1},
    {"ByteEvery4msDuringIdentification", {"--baud", "115200", "--profile", "silent", "--chatter", "4"}, 8,
     "Fail 8\r\n", -1},
    // The appliance stops asking; a junk byte every 2 s, less than the 3 s
    // time-out, must not keep the transfer waiting.
    {"JunkEvery2sDuringATransfer", {"--baud", "115200", "--stop-after", "app:5", "--chatter", "transfer:2000"}, 9,
     "Fail 9\r\n", 2},
};

INSTANTIATE_TEST_SUITE_P(Campaign, ChatteringLine, ::testing::ValuesIn(kChatterCases),
                         [](const ::testing::TestParamInfo<ChatterCase>& info) { return std::string(info.param.name); });

// A line flooded with junk for the whole session: every pause (identification's
// first 100 ms, the resends' 60 ms, the 6 s after giving up) still drains the
// line, so nothing the appliance sends is lost to a full driver and the run
// ends the same way every time. The junk keeps 20 ms off each of the
// appliance's packets: a reply glued to junk is lost by the framing itself,
// whatever the reader does.
TEST(ProgramFaults, FloodedLineEndsTheSameWayEveryTime) {
    for (int attempt = 0; attempt < 10; ++attempt) {
        SCOPED_TRACE(testing::Message() << "run " << attempt + 1);
        ProgramRun run;
        run.PlaceImage(kImageBytes);
        run.StartSim({"--baud", "115200", "--chatter", "0", "--chatter-quiet", "20", "--stop-after", "app:1"});
        run.StartProgram(run.program, run.directory.Path());
        run.ExpectProgramEnds(run.program, 9);
        run.sim.Finish(kSettleMs);
        EXPECT_EQ(run.MfgLog(run.directory.Path()), "Fail 9\r\n");
        EXPECT_EQ(ReportNumber(run.sim.Report(), "bytes_lost_unread"), 0) << run.sim.Report();
        if (HasFailure()) return;
    }
}

TEST(ProgramFaults, LineDroppedMidTransfer) {
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    run.StartSim({"--baud", "115200", "--drop-after", "app:20"});
    run.StartProgram(run.program, run.directory.Path());
    run.ExpectProgramEnds(run.program, 9);
    run.sim.Finish(kStartWaitMs);
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Fail 9\r\n");
    EXPECT_TRUE(ReportFlag(run.sim.Report(), "line_dropped")) << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

// A small file system of this test's own at `path`. The mount lives in a
// mount namespace of this test process and its children, so it cannot
// outlive the test. False where mounting is not allowed (not root).
bool MountSmallVolume(const std::string& path, const char* options) {
    static const bool ownNamespace =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return ownNamespace && mount("tmpfs", path.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options) == 0;
}

// Unmounts at the end of the test, before the scratch directory goes.
struct MountGuard {
    std::string path;
    ~MountGuard() {
        if (!path.empty()) umount2(path.c_str(), MNT_DETACH);
    }
};

bool RemountReadOnly(const std::string& path) {
    return mount(nullptr, path.c_str(), nullptr, MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

// Writes until the volume holding `path` takes no more.
void FillUp(const std::string& path) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::vector<char> block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
}

enum class LogFault { DirectoryWithContent, EmptyDirectory, ReadOnlyDirectory, FullDisk };

struct LogFaultCase {
    const char* name;
    LogFault fault;
    const char* said;  // what standard error must hold, before the path
    // An old log that cannot be removed stops the run before the port is
    // opened; a line that cannot be written fails a run that did its update.
    bool refusedAtStart;
};

void PrintTo(const LogFaultCase& c, std::ostream* os) { *os << c.name; }

class ProgramLogFaults : public testing::TestWithParam<LogFaultCase> {};

// What the log would say cannot be trusted, so the program says why on
// standard error and ends with 12: before anything is sent when the old log
// stays, after the update when the run's line cannot be written.
TEST_P(ProgramLogFaults, RunEndsTwelveAndSaysWhy) {
    const LogFaultCase& c = GetParam();
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    // The program runs in a folder of its own, its images linked from the
    // scratch directory, so a small volume can hold them.
    const std::string cwd = run.directory / "run";
    ASSERT_EQ(mkdir(cwd.c_str(), 0755), 0);
    MountGuard mounted;
    int error = 0;
    long fileSizeLimit = -1;
    switch (c.fault) {
        case LogFault::DirectoryWithContent:
        case LogFault::EmptyDirectory:
            error = EISDIR;
            ASSERT_EQ(mkdir((cwd + "/MfgLog.txt").c_str(), 0755), 0);
            if (c.fault == LogFault::DirectoryWithContent) {
                ASSERT_TRUE(WriteFile(cwd + "/MfgLog.txt/keep", {1}));
            }
            break;
        case LogFault::ReadOnlyDirectory:
        case LogFault::FullDisk:
            if (MountSmallVolume(cwd, "size=64k")) {
                mounted.path = cwd;
                error = c.fault == LogFault::FullDisk ? ENOSPC : EROFS;
            } else if (c.fault == LogFault::FullDisk) {
                error = EFBIG;  // no volume of our own: a file-size limit fails the writes alike
                fileSizeLimit = 0;
            } else if (geteuid() != 0) {
                error = EACCES;
            } else {
                GTEST_SKIP() << "root that may not mount: no directory is read-only to it";
            }
            break;
    }
    for (const auto& name : AppImageNames()) ASSERT_EQ(symlink(run.imagePath.c_str(), (cwd + "/" + name).c_str()), 0);
    if (c.fault == LogFault::ReadOnlyDirectory) {
        ASSERT_TRUE(WriteFile(cwd + "/MfgLog.txt", {'P', 'a', 's', 's', ' ', '0', '\r', '\n'}));
        if (error == EROFS) ASSERT_TRUE(RemountReadOnly(cwd));
        else ASSERT_EQ(chmod(cwd.c_str(), 0555), 0);
    }
    if (c.fault == LogFault::FullDisk && fileSizeLimit < 0) FillUp(cwd + "/filler");

    run.StartSim({"--baud", "115200"});
    run.program.CaptureErrors = true;
    run.program.FileSizeLimit = fileSizeLimit;
    ASSERT_TRUE(run.program.Start(COMFLASH_BINARY, {"/F", "/D"}, cwd,
                                  {"QT_QPA_PLATFORM=offscreen", "COMFLASH_DEBUG=1", "COMFLASH_COM1=" + run.sim.Pty()},
                                  true));
    run.ExpectProgramEnds(run.program, 12);
    const std::string said = run.program.RestOfOutput();
    EXPECT_NE(said.find(std::string("comflash: ") + c.said + " " + cwd + "/MfgLog.txt: " + std::strerror(error)),
              std::string::npos)
        << said;
    if (c.refusedAtStart) {
        EXPECT_EQ(said.find("Port Opened"), std::string::npos) << said;
        EXPECT_NE(said.find("comflash: the old MfgLog.txt is still there, exit 12, nothing sent"), std::string::npos)
            << said;
        run.sim.Finish(kSettleMs);
        const auto requests = ReportRequests(run.sim.Report());
        EXPECT_TRUE(!requests.has_value() || requests->empty()) << run.sim.Report();
        EXPECT_EQ(ReportNumber(run.sim.Report(), "unexpected_bytes"), 0) << run.sim.Report();
        EXPECT_TRUE(ReportImage(run.sim.Report(), "app").empty()) << run.sim.Report();
    } else {
        EXPECT_TRUE(run.sim.Finish(kStartWaitMs)) << "no second reboot request";
        EXPECT_TRUE(ReportFlag(ReportImage(run.sim.Report(), "app"), "matches_expected")) << run.sim.Report();
        ExpectNothingOutsideImage(run.sim.Report());
    }

    struct stat info {};
    switch (c.fault) {
        case LogFault::DirectoryWithContent:
        case LogFault::EmptyDirectory:
            ASSERT_EQ(stat((cwd + "/MfgLog.txt").c_str(), &info), 0);
            EXPECT_TRUE(S_ISDIR(info.st_mode));
            break;
        case LogFault::ReadOnlyDirectory:
            EXPECT_EQ(run.MfgLog(cwd), "Pass 0\r\n");  // still there, and said to be untrustworthy
            break;
        case LogFault::FullDisk: {
            // The trace fails too, and says so once.
            const std::string trace = "comflash: cannot write the debug trace " + cwd + "/KovDbg.txt: ";
            const std::size_t first = said.find(trace);
            EXPECT_NE(first, std::string::npos) << said;
            EXPECT_EQ(said.find(trace, first + 1), std::string::npos) << said;
            break;
        }
    }
}

const LogFaultCase kLogFaultCases[] = {
    {"LogIsADirectoryWithContent", LogFault::DirectoryWithContent, "cannot remove the old manufacturing log", true},
    {"LogIsAnEmptyDirectory", LogFault::EmptyDirectory, "cannot remove the old manufacturing log", true},
    {"ReadOnlyDirectoryKeepsAnOldPass", LogFault::ReadOnlyDirectory, "cannot remove the old manufacturing log", true},
    {"FullDisk", LogFault::FullDisk, "cannot write \"Pass 0\" to the manufacturing log", false},
};

INSTANTIATE_TEST_SUITE_P(Cases, ProgramLogFaults, testing::ValuesIn(kLogFaultCases),
                         [](const testing::TestParamInfo<LogFaultCase>& info) { return std::string(info.param.name); });

TEST(ProgramFaults, SecondProgramOnTheSamePort) {
    ProgramRun run;
    run.PlaceImage(256 * 128);  // long enough to start a second program during the transfer
    const std::string timestamps = run.directory / "timestamps.txt";
    run.StartSim({"--baud", "115200", "--timestamps", timestamps});
    run.StartProgram(run.program, run.directory.Path());

    // The second one starts once the first is transferring (it holds the port
    // then; between identification and transfer it briefly does not).
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (ReadFileText(timestamps).find("app 10 ") == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "first program never transferred";
        ASSERT_TRUE(run.program.Running()) << "first program ended early";
        // Waiting on a file another process writes: nothing to block on.
        usleep(20000);
    }
    ScratchDirectory secondDirectory;
    ChildProcess second;
    run.StartProgram(second, secondDirectory.Path());
    run.ExpectProgramEnds(second, 1);
    // It could not open the port, so identification saw no product: the log
    // says so, the exit status says why.
    EXPECT_EQ(run.MfgLog(secondDirectory.Path()), "Fail 3\r\n");

    run.ExpectProgramEnds(run.program, 0);
    EXPECT_TRUE(run.sim.Finish(kStartWaitMs));
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Pass 0\r\n");
    EXPECT_TRUE(ReportFlag(ReportImage(run.sim.Report(), "app"), "matches_expected"))
        << run.sim.Report();
    // Only the first program's identification reached the appliance.
    const auto requests = ReportRequests(run.sim.Report());
    ASSERT_TRUE(requests.has_value()) << run.sim.Report();
    EXPECT_FALSE(requests->size() >= 4 &&
                 std::vector<std::string>(requests->begin(), requests->begin() + 4) ==
                     (std::vector<std::string>{"15", "17", "6f", "15"}))
        << run.sim.Report();
    ExpectNothingOutsideImage(run.sim.Report());
}

// Waits (bounded) until the simulator's timestamps name that block.
void WaitForBlock(ProgramRun& run, const std::string& timestamps, const std::string& line) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (ReadFileText(timestamps).find(line) == std::string::npos) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the transfer never got to " << line;
        ASSERT_TRUE(run.program.Running()) << "the program ended early";
        // Waiting on a file another process writes: nothing to block on.
        usleep(20000);
    }
}

// The appliance asks for 200 blocks at once and then reads nothing for two
// seconds: the line fills, and a block reply cannot be finished. The run
// must fail where it stands; a cut block with a pass is the fault.
TEST(ProgramFaults, ApplianceStopsReadingMidTransfer) {
    ProgramRun run;
    run.PlaceImage(256 * 128);
    run.StartSim({"--baud", "115200", "--stall-at", "app:10:2000"});
    run.StartProgram(run.program, run.directory.Path(), true);
    run.ExpectProgramEnds(run.program, 9);
    // No time-out ran: the final line says what did happen.
    const std::string errors = run.program.RestOfOutput();
    EXPECT_NE(errors.find("comflash: cancelled: the line took no more bytes, exit 9, MfgLog.txt \"Fail 9\""),
              std::string::npos)
        << errors;
    // The simulator takes in what is on the line once its two seconds are over.
    run.sim.Finish(3 * kSettleMs);
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Fail 9\r\n");
    const std::string report = run.sim.Report();
    const std::string app = ReportImage(report, "app");
    EXPECT_NE(app.find("\"matches_expected\":false"), std::string::npos) << report;
    EXPECT_GT(ReportNumber(app, "blocks"), 100) << report;  // the asks ahead were answered until the line was full
    // What did arrive is the image's own content, and nothing came after the
    // cut packet (no resend, flush pattern or reboot request mixed into it).
    EXPECT_EQ(ReportNumber(app, "bad_replies"), 0) << report;
    EXPECT_EQ(ReportNumber(app, "resends"), 0) << report;
    EXPECT_EQ(ReportNumber(app, "flush_patterns"), 0) << report;
    EXPECT_EQ(ReportNumber(report, "reboots"), 0) << report;
    EXPECT_LT(ReportNumber(report, "unexpected_bytes"), 132) << report;  // the cut packet's part, at most
    EXPECT_EQ(ReportNumber(report, "stray_block_replies"), 0) << report;
}

// Something planted at a log's name, before the run or during it: a link to
// a file outside the folder, or a FIFO that nobody reads. The program never
// writes through the link and never waits on the FIFO.
enum class PlantedThing { LinkOutside, Fifo };

struct PlantedLogCase {
    const char* name;
    const char* log;  // "KovDbg.txt" or "MfgLog.txt"
    PlantedThing what;
    bool duringRun;
    int status;
    const char* said;   // on standard error, after the log's path; "" for nothing
    const char* mfgLog;  // what MfgLog.txt holds at the end ("" for none or not a file)
};

void PrintTo(const PlantedLogCase& c, std::ostream* os) { *os << c.name; }

class PlantedLogs : public testing::TestWithParam<PlantedLogCase> {};

TEST_P(PlantedLogs, NothingLeavesTheFolderAndNothingHangs) {
    const PlantedLogCase& c = GetParam();
    ProgramRun run;
    run.PlaceImage(256 * 128);
    const std::string outside = run.directory / "outside.txt";
    ASSERT_TRUE(WriteFile(outside, {'o', 'u', 't'}));
    const std::string at = run.directory / c.log;
    auto plant = [&] {
        if (c.what == PlantedThing::LinkOutside) ASSERT_EQ(symlink(outside.c_str(), at.c_str()), 0);
        else ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    };
    if (!c.duringRun) plant();
    const std::string timestamps = run.directory / "timestamps.txt";
    run.StartSim({"--baud", "115200", "--timestamps", timestamps});
    run.program.CaptureErrors = true;
    ASSERT_TRUE(run.program.Start(COMFLASH_BINARY, {"/F", "/D"}, run.directory.Path(),
                                  {"QT_QPA_PLATFORM=offscreen", "COMFLASH_COM1=" + run.sim.Pty()}, true));
    if (c.duringRun) {
        WaitForBlock(run, timestamps, "app 30 ");
        // The trace is open by now: its name is taken away from under it.
        if (std::string(c.log) == "KovDbg.txt") {
            ASSERT_EQ(rename(at.c_str(), (at + ".moved").c_str()), 0);
        }
        plant();
    }
    run.ExpectProgramEnds(run.program, c.status);
    const std::string said = run.program.RestOfOutput();
    if (*c.said != '\0') {
        EXPECT_NE(said.find(std::string(c.said) + " " + at + ": "), std::string::npos) << said;
    }
    EXPECT_EQ(ReadFileText(outside), "out");
    struct stat info {};
    ASSERT_EQ(lstat(at.c_str(), &info), 0);
    if (std::string(c.log) == "MfgLog.txt" && c.duringRun) {
        EXPECT_FALSE(S_ISREG(info.st_mode));  // left as planted
    }
    if (S_ISREG(info.st_mode)) {
        EXPECT_EQ(ReadFileText(at), c.mfgLog);
    }
    if (std::string(c.log) == "KovDbg.txt") {
        EXPECT_EQ(run.MfgLog(run.directory.Path()), c.mfgLog);
    }
    run.sim.Finish(kStartWaitMs);
}

#define TRACE_REFUSED "comflash: cannot open the debug trace"
#define LINE_REFUSED "comflash: cannot write \"Pass 0\" to the manufacturing log"

const PlantedLogCase kPlantedLogCases[] = {
    {"TraceLinkBefore", "KovDbg.txt", PlantedThing::LinkOutside, false, 0, TRACE_REFUSED, "Pass 0\r\n"},
    {"TraceFifoBefore", "KovDbg.txt", PlantedThing::Fifo, false, 0, TRACE_REFUSED, "Pass 0\r\n"},
    {"TraceLinkDuring", "KovDbg.txt", PlantedThing::LinkOutside, true, 0, "", "Pass 0\r\n"},
    {"TraceFifoDuring", "KovDbg.txt", PlantedThing::Fifo, true, 0, "", "Pass 0\r\n"},
    // Before the run, either stands where an old log would: it is removed.
    {"LogLinkBefore", "MfgLog.txt", PlantedThing::LinkOutside, false, 0, "", "Pass 0\r\n"},
    {"LogFifoBefore", "MfgLog.txt", PlantedThing::Fifo, false, 0, "", "Pass 0\r\n"},
    {"LogLinkDuring", "MfgLog.txt", PlantedThing::LinkOutside, true, 12, LINE_REFUSED, ""},
    {"LogFifoDuring", "MfgLog.txt", PlantedThing::Fifo, true, 12, LINE_REFUSED, ""},
};

#undef TRACE_REFUSED
#undef LINE_REFUSED

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLogs, testing::ValuesIn(kPlantedLogCases),
                         [](const testing::TestParamInfo<PlantedLogCase>& info) { return std::string(info.param.name); });

// SIGTERM in the middle of a transfer is Done answered Yes: the run stops
// where it stands, the port is given back and the exit status says the run
// did not end.
TEST(ProgramFaults, TerminatedMidTransfer) {
    ProgramRun run;
    run.PlaceImage(256 * 128);
    // An old line must not survive, and no new one be written.
    ASSERT_TRUE(WriteFile(run.directory / "MfgLog.txt", {'P', 'a', 's', 's', ' ', '0', '\r', '\n'}));
    const std::string timestamps = run.directory / "timestamps.txt";
    run.StartSim({"--baud", "115200", "--timestamps", timestamps});
    run.StartProgram(run.program, run.directory.Path());
    WaitForBlock(run, timestamps, "app 30 ");
    run.program.Signal(SIGTERM);
    run.ExpectProgramEnds(run.program, 10);
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "");

    // The port is free at once: no exclusive mode left behind, no lock.
    const int slave = open(run.sim.Pty().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    int exclusive = -1;
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
    close(slave);

    // A second run on the same port does the whole update.
    ChildProcess second;
    run.StartProgram(second, run.directory.Path());
    run.ExpectProgramEnds(second, 0);
    EXPECT_TRUE(run.sim.Finish(kStartWaitMs));
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Pass 0\r\n");
    const std::string report = run.sim.Report();
    // The first image ended with no resend, flush pattern or reboot request:
    // the two reboots are the second run's.
    const std::string first = ReportImage(report, "app");
    EXPECT_EQ(ReportNumber(first, "resends"), 0) << report;
    EXPECT_EQ(ReportNumber(first, "flush_patterns"), 0) << report;
    EXPECT_NE(first.find("\"matches_expected\":false"), std::string::npos) << report;
    EXPECT_NE(report.find("\"matches_expected\":true"), std::string::npos) << report;
    EXPECT_EQ(ReportNumber(report, "reboots"), 2) << report;
    ExpectNothingOutsideImage(report);
}

// The port is free: no exclusive mode left behind, no lock.
void ExpectPortFree(const std::string& pty) {
    const int slave = open(pty.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(slave, 0);
    int exclusive = -1;
    ASSERT_EQ(ioctl(slave, TIOCGEXCL, &exclusive), 0);
    EXPECT_EQ(exclusive, 0);
    EXPECT_EQ(flock(slave, LOCK_EX | LOCK_NB), 0);
    close(slave);
}

// A second stop signal while the first is carried out changes nothing: the
// program still leaves with 10, by no signal, and gives the port back.
class SecondSignal : public testing::TestWithParam<int> {};

TEST_P(SecondSignal, ChangesNothing) {
    const int gapMs = GetParam();
    ProgramRun run;
    run.PlaceImage(256 * 128);
    const std::string timestamps = run.directory / "timestamps.txt";
    run.StartSim({"--baud", "115200", "--timestamps", timestamps});
    run.StartProgram(run.program, run.directory.Path());
    WaitForBlock(run, timestamps, "app 20 ");
    run.program.Signal(SIGTERM);
    if (gapMs > 0) usleep(static_cast<useconds_t>(gapMs) * 1000);
    run.program.Signal(gapMs % 2 == 0 ? SIGTERM : SIGINT);
    run.ExpectProgramEnds(run.program, 10);
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "");
    ExpectPortFree(run.sim.Pty());
    run.sim.Finish(kSettleMs);
}

// Gaps between the two signals: at once, while the run stops, while the
// window closes and the port is let go, and on the way out.
INSTANTIATE_TEST_SUITE_P(Gaps, SecondSignal, testing::Values(0, 1, 2, 5, 10, 20, 50, 200),
                         [](const testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param) + "ms";
                         });

// True once a thread of `pid` waits to write into a full pipe.
bool BlockedOnPipe(pid_t pid) {
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* directory = opendir(tasks.c_str());
    if (directory == nullptr) return false;
    bool blocked = false;
    while (const dirent* entry = readdir(directory)) {
        if (entry->d_name[0] == '.') continue;
        if (ReadFileText(tasks + "/" + entry->d_name + "/wchan").find("pipe_write") != std::string::npos) blocked = true;
    }
    closedir(directory);
    return blocked;
}

// Standard error into a pipe that is full and never read: the run's thread
// is stuck in its write, so the window, stopping it, can never join it. A
// stop signal still ends the program, after its bounded wait, with 10.
TEST(ProgramFaults, StopSignalWithAThreadStuckForGood) {
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    run.StartSim({"--baud", "115200"});
    int full[2];
    ASSERT_EQ(pipe2(full, O_CLOEXEC | O_NONBLOCK), 0);
    const std::vector<char> block(4096, 'x');
    while (write(full[1], block.data(), block.size()) > 0) {
    }
    ASSERT_EQ(errno, EAGAIN);
    // The child opens the pipe afresh through this process's descriptor,
    // blocking as a standard error is.
    const std::string pipePath = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(full[1]);
    // A runtime folder of its own, so that Qt has nothing to say at start:
    // the first line written is the run's, on the run's thread.
    const std::string runtime = run.directory / "runtime";
    ASSERT_EQ(mkdir(runtime.c_str(), 0700), 0);
    ASSERT_TRUE(run.program.Start("/bin/bash", {"-c", "exec \"$0\" /F 2>\"$1\"", COMFLASH_BINARY, pipePath},
                                  run.directory.Path(),
                                  {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + runtime,
                                   "COMFLASH_COM1=" + run.sim.Pty()},
                                  false));
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (!BlockedOnPipe(run.program.Pid())) {
        ASSERT_LT(std::chrono::steady_clock::now(), limit) << "the program never wrote to standard error";
        ASSERT_TRUE(run.program.Running()) << "the program ended early";
        usleep(20000);
    }
    run.program.Signal(SIGTERM);
    run.ExpectProgramEnds(run.program, 10);
    close(full[0]);
    close(full[1]);
    ExpectPortFree(run.sim.Pty());
    run.sim.Finish(kSettleMs);
}

// Standard error into a pipe whose reader has gone: the writes fail, the
// run goes on to its end.
TEST(ProgramFaults, OutputPipeClosedEarly) {
    ProgramRun run;
    run.PlaceImage(kImageBytes);
    run.StartSim({"--baud", "0"});
    ChildProcess shell;
    const std::string script = "\"$0\" /F 2>&1 | head -n 1 >/dev/null; echo \"status ${PIPESTATUS[0]}\"";
    ASSERT_TRUE(shell.Start("/bin/bash", {"-c", script, COMFLASH_BINARY}, run.directory.Path(),
                            {"QT_QPA_PLATFORM=offscreen", "COMFLASH_DEBUG=1", "COMFLASH_COM1=" + run.sim.Pty()},
                            true));
    std::string line;
    ASSERT_TRUE(shell.ReadLine(line, kRunLimitMs));
    EXPECT_EQ(line, "status 0");  // 141 would be death by SIGPIPE
    ASSERT_TRUE(shell.WaitExit(kStartWaitMs));
    EXPECT_TRUE(run.sim.Finish(kStartWaitMs));
    EXPECT_EQ(run.MfgLog(run.directory.Path()), "Pass 0\r\n");
    EXPECT_NE(ReportImage(run.sim.Report(), "app").find("\"matches_expected\":true"), std::string::npos)
        << run.sim.Report();
}

// Short unthrottled runs, several at once: every block changes the progress
// shown, so the worker calls into the window once per block, which is where
// a lost wake-up between the two threads would leave the program hung.
TEST(ProgramFaults, ShortUnthrottledRunsNeverHang) {
    constexpr int kRuns = 8;
    std::vector<std::unique_ptr<ProgramRun>> runs;
    for (int i = 0; i < kRuns; ++i) {
        runs.push_back(std::make_unique<ProgramRun>());
        runs.back()->PlaceImage(kImageBytes);
        runs.back()->StartSim({"--baud", "0"});
        runs.back()->StartProgram(runs.back()->program, runs.back()->directory.Path());
    }
    // One deadline for all: they run at the same time. A run takes a few seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    for (auto& run : runs) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        run->ExpectProgramEnds(run->program, 0, std::max<int>(1, static_cast<int>(left.count())));
        EXPECT_TRUE(run->sim.Finish(kStartWaitMs));
        EXPECT_EQ(run->MfgLog(run->directory.Path()), "Pass 0\r\n");
        ExpectNothingOutsideImage(run->sim.Report());
    }
}

}  // namespace
}  // namespace faults
