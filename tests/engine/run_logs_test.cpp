#include "engine/run_logs.h"

#include <stdlib.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

// What the C library says when a directory is opened or unlinked as a file.
#if defined(_WIN32)
constexpr int kDirectoryError = EACCES;
#else
constexpr int kDirectoryError = EISDIR;
#endif

// The log faults the engine told, as "<what> <path>: <errno>".
std::mutex FaultsLock;
std::vector<std::string> FaultsTold;

// Records the fault and says it on standard error as the program's printer
// does, for the tests that read what was said.
class FaultRecorder final : public LogFaultListener {
public:
    void LogNotKept(const LogFault& fault) override;
};

void FaultRecorder::LogNotKept(const LogFault& fault) {
    {
        std::lock_guard<std::mutex> hold(FaultsLock);
        FaultsTold.push_back(std::string(fault.what) + " " + fault.path + ": " + std::to_string(fault.error));
    }
    std::fprintf(stderr, "comflash: %s %s: %s\n", fault.what, fault.path, LogFaultReason(fault));
    std::fflush(stderr);
}

FaultRecorder Faults;

std::vector<std::string> TakeFaults() {
    std::lock_guard<std::mutex> hold(FaultsLock);
    std::vector<std::string> told;
    told.swap(FaultsTold);
    return told;
}

std::string Told(const std::string& what, const fs::path& path, int error) {
    return what + " " + path.string() + ": " + std::to_string(error);
}

// Runs each test inside a fresh temporary directory, its log faults recorded.
class RunLogsTest : public testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "comflash-logs-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
        fs::current_path(directory_);
        TakeFaults();
        trace_.SetFaultListener(&Faults);
    }
    void TearDown() override {
        trace_.Close();
        fs::current_path(previous_);
        fs::remove_all(directory_);
    }
    static std::string Contents(const char* name) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static void Put(const char* name, const std::string& text) { std::ofstream(name, std::ios::binary) << text; }
    bool DirectoryEmpty() const { return fs::is_empty(directory_); }

    // The C library's date text without its line end: "Fri Dec 18 12:29:23 2026".
    static bool IsDateText(const std::string& text) {
        // One pattern character per text character: A is an upper-case letter, a is lower-case, 9
        // is a digit, _ is a digit or a space, and the rest must match exactly. The _ lets a
        // one-digit day be padded, so both "Dec 18" and "Dec  8" fit. The size check leaves out
        // the terminating null, giving 24 characters.
        static const char shape[] = "Aaa Aaa _9 99:99:99 9999";
        if (text.size() != sizeof shape - 1) return false;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const char c = text[i];
            const bool ok = shape[i] == 'A'   ? (c >= 'A' && c <= 'Z')
                            : shape[i] == 'a' ? (c >= 'a' && c <= 'z')
                            : shape[i] == '9' ? (c >= '0' && c <= '9')
                            : shape[i] == '_' ? (c == ' ' || (c >= '0' && c <= '9'))
                                              : c == shape[i];
            if (!ok) return false;
        }
        return true;
    }

    fs::path previous_;
    fs::path directory_;
    TraceLog trace_;
};

TEST_F(RunLogsTest, ManufacturingLogHoldsOnePassOrFailLine) {
    const struct {
        std::uint8_t result;
        const char* line;
    } rows[] = {
        {0, "Pass 0\r\n"}, {7, "Pass 7\r\n"}, {3, "Fail 3\r\n"}, {1, "Fail 1\r\n"},
        {2, "Fail 2\r\n"}, {4, "Fail 4\r\n"}, {8, "Fail 8\r\n"}, {255, "Fail 255\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.line);
        PrepareManufacturingLog(ManufacturingLogName, &Faults);
        WriteManufacturingLog(row.result, ManufacturingLogName, &Faults);
        EXPECT_EQ(Contents(ManufacturingLogName), row.line);
    }
}

TEST_F(RunLogsTest, RunStartRemovesAnOldManufacturingLog) {
    Put("MfgLog.txt", "Pass 0\r\nFail 3\r\n");
    PrepareManufacturingLog(ManufacturingLogName, &Faults);
    EXPECT_FALSE(fs::exists("MfgLog.txt"));
    WriteManufacturingLog(3, ManufacturingLogName, &Faults);
    EXPECT_EQ(Contents("MfgLog.txt"), "Fail 3\r\n");
}

// The run's line goes only into a log the run itself creates: one that is
// there by the end (written by someone else since the start) is left alone.
TEST_F(RunLogsTest, LineNeverJoinsALogAlreadyThere) {
    EXPECT_TRUE(WriteManufacturingLog(0, ManufacturingLogName, &Faults));
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteManufacturingLog(8, ManufacturingLogName, &Faults));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(Contents("MfgLog.txt"), "Pass 0\r\n");
    EXPECT_EQ(said, "comflash: cannot write \"Fail 8\" to the manufacturing log " +
                        (directory_ / ManufacturingLogName).string() + ": " + std::strerror(EEXIST) + "\n");
}

// A name that reads as a shell command must only ever be a file name.
TEST_F(RunLogsTest, RemovalTouchesOnlyTheLogFile) {
    Put("MfgLog.txt", "old");
    Put("other.txt", "keep");
    PrepareManufacturingLog(ManufacturingLogName, &Faults);
    EXPECT_FALSE(fs::exists("MfgLog.txt"));
    EXPECT_EQ(Contents("other.txt"), "keep");
}

TEST_F(RunLogsTest, NothingIsCreatedWithoutAnOpenTrace) {
    PrepareManufacturingLog(ManufacturingLogName, &Faults);  // no log to remove
    trace_.Line("No product connected!\r\n");
    trace_.Close();
    EXPECT_FALSE(trace_.IsOpen());
    EXPECT_TRUE(DirectoryEmpty());
}

TEST_F(RunLogsTest, TraceHeaderHasTheDateAndPort) {
    OpenDebugTrace(trace_, 2);
    ASSERT_TRUE(trace_.IsOpen());
    trace_.Line("No product connected!\r\n");
    trace_.Close();
    OpenDebugTrace(trace_, 4);
    trace_.Close();
    const std::string text = Contents(DebugTraceName);
    const std::string start = "\r\nStart Time: ";
    const std::string afterDate = "\r\n\r\nCOM Selected\t\t\t\t\t- COM";
    const std::string tails[] = {"2\r\nNo product connected!\r\n", "4\r\n"};
    std::size_t at = 0;
    for (const std::string& tail : tails) {
        SCOPED_TRACE(tail);
        ASSERT_EQ(text.compare(at, start.size(), start), 0) << text.substr(at);
        at += start.size();
        EXPECT_TRUE(IsDateText(text.substr(at, 24))) << text.substr(at, 24);
        at += 24;
        ASSERT_EQ(text.compare(at, afterDate.size() + tail.size(), afterDate + tail), 0) << text.substr(at);
        at += afterDate.size() + tail.size();
    }
    EXPECT_EQ(at, text.size());
}

TEST_F(RunLogsTest, LinesAfterCloseAreDropped) {
    TraceLog trace;
    ASSERT_TRUE(trace.Open("KovDbg.txt"));
    trace.Line("Loading Application File\t\t\t- %s\r\n", "5208512.bin");
    trace.Close();
    trace.Line("Update Complete\r\n");
    EXPECT_EQ(Contents("KovDbg.txt"), "Loading Application File\t\t\t- 5208512.bin\r\n");
}

TEST_F(RunLogsTest, TraceThatCannotOpenStaysClosedAndSaysSo) {
    fs::create_directory(DebugTraceName);
    OpenDebugTrace(trace_, 1);
    EXPECT_FALSE(trace_.IsOpen());
    trace_.Line("Update Complete\r\n");
    EXPECT_EQ(TakeFaults(),
              std::vector<std::string>{Told("cannot open the debug trace", directory_ / DebugTraceName, kDirectoryError)});
}

// A directory carrying the log's name is never removed in its place, empty or not.
TEST_F(RunLogsTest, DirectoryNamedLikeTheLogIsLeftAndReported) {
    for (const bool withContent : {false, true}) {
        SCOPED_TRACE(withContent ? "with content" : "empty");
        fs::create_directory(ManufacturingLogName);
        if (withContent) Put("MfgLog.txt/keep", "1");
        EXPECT_FALSE(PrepareManufacturingLog(ManufacturingLogName, &Faults));
        EXPECT_FALSE(WriteManufacturingLog(0, ManufacturingLogName, &Faults));
        EXPECT_TRUE(fs::is_directory(ManufacturingLogName));
        const fs::path path = directory_ / ManufacturingLogName;
        EXPECT_EQ(TakeFaults(),
                  (std::vector<std::string>{Told("cannot remove the old manufacturing log", path, kDirectoryError),
                                            Told("cannot write \"Pass 0\" to the manufacturing log", path,
                                                 kDirectoryError)}));
        fs::remove_all(ManufacturingLogName);
    }
}

#if !defined(_WIN32)
// Files of this process may not grow while it lives: every write to a file
// fails as on a full disk (EFBIG instead of ENOSPC, and no SIGXFSZ).
class FilesCannotGrow {
public:
    FilesCannotGrow() {
        getrlimit(RLIMIT_FSIZE, &previous_);
        previousSignal_ = signal(SIGXFSZ, SIG_IGN);
        rlimit none = previous_;
        none.rlim_cur = 0;
        setrlimit(RLIMIT_FSIZE, &none);
    }
    ~FilesCannotGrow() {
        setrlimit(RLIMIT_FSIZE, &previous_);
        signal(SIGXFSZ, previousSignal_);
    }
    FilesCannotGrow(const FilesCannotGrow&) = delete;
    FilesCannotGrow& operator=(const FilesCannotGrow&) = delete;

private:
    rlimit previous_{};
    void (*previousSignal_)(int) = SIG_DFL;
};

// Standard error into a pipe while it lives: a pipe is no file, so it still
// takes what is said while files cannot grow.
class StderrIntoPipe {
public:
    StderrIntoPipe() {
        std::fflush(stderr);
        saved_ = dup(2);
        if (pipe(pipe_) == 0) dup2(pipe_[1], 2);
    }
    ~StderrIntoPipe() { Restore(); }
    StderrIntoPipe(const StderrIntoPipe&) = delete;
    StderrIntoPipe& operator=(const StderrIntoPipe&) = delete;
    // Everything said so far; standard error goes back where it was.
    std::string Take() {
        Restore();
        std::string text;
        char buffer[512];
        for (ssize_t got; (got = read(pipe_[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(got));
        close(pipe_[0]);
        pipe_[0] = -1;
        return text;
    }

private:
    void Restore() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        saved_ = -1;
        close(pipe_[1]);
    }
    int saved_ = -1;
    int pipe_[2] = {-1, -1};
};
#endif

// Buffered lines fail only when flushed, so the close must be checked.
TEST_F(RunLogsTest, LogLineThatDoesNotFitIsReported) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit";
#else
    StderrIntoPipe captured;
    {
        const FilesCannotGrow full;
        EXPECT_FALSE(WriteManufacturingLog(4, ManufacturingLogName, &Faults));
    }
    const std::string said = captured.Take();
    EXPECT_EQ(said, "comflash: cannot write \"Fail 4\" to the manufacturing log " +
                        (directory_ / ManufacturingLogName).string() + ": " + std::strerror(EFBIG) + "\n");
#endif
}

TEST_F(RunLogsTest, TraceThatCannotBeWrittenSaysSoOncePerOpening) {
#if defined(_WIN32)
    GTEST_SKIP() << "no file size limit";
#else
    StderrIntoPipe captured;
    {
        const FilesCannotGrow full;
        for (int opening = 0; opening < 2; ++opening) {
            OpenDebugTrace(trace_, 1);
            ASSERT_TRUE(trace_.IsOpen());
            for (int i = 0; i < 5; ++i) trace_.Line("Sending Block\t\t\t\t\t- %d\r\n", i);
            trace_.Close();
        }
    }
    const std::string said = captured.Take();
    const std::string once = "comflash: cannot write the debug trace " + (directory_ / DebugTraceName).string() +
                             ": " + std::strerror(EFBIG) + "\n";
    EXPECT_EQ(said, once + once);
#endif
}

#if !defined(_WIN32)
// What may stand at a log's name that is not a file of this folder: a link
// to a file elsewhere (or to nothing yet), a FIFO with no reader. None is
// followed, none holds the open, and the file elsewhere is never touched.
enum class Planted { LinkToFileElsewhere, LinkToNothing, Fifo };

struct PlantedCase {
    const char* name;
    Planted what;
    const char* reason;
};

const PlantedCase kPlantedCases[] = {
    {"LinkToFileElsewhere", Planted::LinkToFileElsewhere, "a symbolic link, not followed"},
    {"LinkToNothing", Planted::LinkToNothing, "a symbolic link, not followed"},
    {"Fifo", Planted::Fifo, "not a regular file"},
};

class PlantedLogTest : public RunLogsTest, public testing::WithParamInterface<PlantedCase> {
protected:
    // Plants it at `name`; the file elsewhere, when there is one, holds "outside".
    void Plant(const char* name) {
        outside_ = directory_.string() + "-outside";
        switch (GetParam().what) {
            case Planted::LinkToFileElsewhere:
                Put(outside_.c_str(), "outside");
                fs::create_symlink(outside_, name);
                break;
            case Planted::LinkToNothing:
                fs::create_symlink(outside_, name);
                break;
            case Planted::Fifo:
                ASSERT_EQ(mkfifo(name, 0644), 0);
                break;
        }
    }
    void ExpectOutsideUntouched(const char* name) {
        std::error_code ignored;
        if (GetParam().what == Planted::LinkToFileElsewhere) EXPECT_EQ(Contents(outside_.c_str()), "outside");
        else EXPECT_FALSE(fs::exists(outside_, ignored));
        EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(name)));
        fs::remove(outside_, ignored);
    }
    std::string outside_;
};

TEST_P(PlantedLogTest, TraceIsNotOpenedAndSaysWhy) {
    Plant(DebugTraceName);
    testing::internal::CaptureStderr();
    OpenDebugTrace(trace_, 1);
    EXPECT_FALSE(trace_.IsOpen());
    trace_.Line("Update Complete\r\n");
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "comflash: cannot open the debug trace " + (directory_ / DebugTraceName).string() + ": " +
                        GetParam().reason + "\n");
    ExpectOutsideUntouched(DebugTraceName);
}

// Planted between the run's start (the old log removed) and its end.
TEST_P(PlantedLogTest, ManufacturingLineIsNotWrittenAndSaysWhy) {
    ASSERT_TRUE(PrepareManufacturingLog(ManufacturingLogName, &Faults));
    Plant(ManufacturingLogName);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(WriteManufacturingLog(0, ManufacturingLogName, &Faults));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(said, "comflash: cannot write \"Pass 0\" to the manufacturing log " +
                        (directory_ / ManufacturingLogName).string() + ": " + GetParam().reason + "\n");
    ExpectOutsideUntouched(ManufacturingLogName);
}

// Planted before the run: removed like an old log (the link itself, never
// what it leads to), and the run's own file is written.
TEST_P(PlantedLogTest, RunStartRemovesItInPlaceOfAnOldLog) {
    Plant(ManufacturingLogName);
    EXPECT_TRUE(PrepareManufacturingLog(ManufacturingLogName, &Faults));
    EXPECT_TRUE(WriteManufacturingLog(0, ManufacturingLogName, &Faults));
    EXPECT_EQ(Contents(ManufacturingLogName), "Pass 0\r\n");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(ManufacturingLogName)));
    std::error_code ignored;
    if (GetParam().what == Planted::LinkToFileElsewhere) EXPECT_EQ(Contents(outside_.c_str()), "outside");
    else EXPECT_FALSE(fs::exists(outside_, ignored));
    fs::remove(outside_, ignored);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlantedLogTest, testing::ValuesIn(kPlantedCases),
                         [](const testing::TestParamInfo<PlantedCase>& info) { return std::string(info.param.name); });
#endif

TEST_F(RunLogsTest, OverlongLineIsCutButKeepsItsLineEnd) {
    TraceLog trace;
    ASSERT_TRUE(trace.Open("KovDbg.txt"));
    // Long enough to force a cut. The exact cut length is left open: the test asks only for more
    // than 100 bytes in the file, the right beginning and an intact line end.
    const std::string name(5000, 'n');
    trace.Line("Unable to open file:\t\t\t\t- %s\r\n", name.c_str());
    trace.Line("Update Complete\r\n");
    trace.Close();
    const std::string text = Contents("KovDbg.txt");
    ASSERT_GT(text.size(), 100u);
    // The first line end must be the cut line's own. Had it been lost, the next line would have
    // run on and the remainder would not match.
    const std::size_t firstEnd = text.find("\r\n");
    EXPECT_EQ(text.substr(firstEnd), "\r\nUpdate Complete\r\n");
    EXPECT_EQ(text.rfind("Unable to open file:", 0), 0u);
}

// The DownloadThread writes lines while the window thread closes and reopens
// the trace: every line in the file is whole.
TEST_F(RunLogsTest, ConcurrentLinesAndCloseLeaveOnlyWholeLines) {
    TraceLog trace;
    ASSERT_TRUE(trace.Open("KovDbg.txt"));
    // Counts calls that returned, including lines dropped while the trace was closed, so it can
    // exceed the number of lines in the file.
    std::atomic<int> written{0};
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        for (int i = 0; !stop.load(); ++i) {
            trace.Line("Attempting to find Graphics Chip File\t\t- %07d.bin\r\n", i);
            written.fetch_add(1);
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Each cycle waits for about 50 more calls, so that closing and reopening happens while
        // the writer is busy.
        const int before = written.load();
        // Bounded wait for the writer to make progress; no timing is asserted.
        for (long spin = 0; written.load() < before + 50 && spin < 100000000L; ++spin) std::this_thread::yield();
        trace.Close();
        ASSERT_TRUE(trace.Open("KovDbg.txt"));
    }
    trace.Close();
    stop = true;
    writer.join();
    const std::string text = Contents("KovDbg.txt");
    std::istringstream lines(text);
    const std::string prefix = "Attempting to find Graphics Chip File\t\t- ";
    // getline strips "\n" but leaves "\r", so after the prefix come seven digits and five more
    // characters, 12 in all: number 42 gives "0000042.bin\r".
    auto whole = [&](const std::string& line) {
        if (line.size() != prefix.size() + 12 || line.compare(0, prefix.size(), prefix) != 0) return false;
        for (std::size_t i = prefix.size(); i < prefix.size() + 7; ++i)
            if (line[i] < '0' || line[i] > '9') return false;
        return line.compare(prefix.size() + 7, 5, ".bin\r") == 0;
    };
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ASSERT_TRUE(whole(line)) << line;
        ++count;
    }
    EXPECT_GT(count, 0);
    // getline also accepts a last line without its "\n", so the final byte is checked separately.
    EXPECT_EQ(text.back(), '\n');
}

}  // namespace
