// comflash-sim run as a program, with this test as the utility on the other end of its pty.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kWaitMs = 20000;  // generous: the machine may be loaded

class SimProcess {
public:
    ~SimProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) close(out_);
    }

    // Builds argv before the fork; the pointers reach into `program` and `copies`, which therefore
    // have to live until execv. Only stdout is redirected, so the simulator's stderr stays with
    // the test's. A failed execv still returns true here and shows up later as end of file in
    // ReadLine.
    bool Start(const std::vector<std::string>& args) {
        int pipeFds[2];
        if (pipe(pipeFds) != 0) return false;
        std::vector<char*> argv;
        std::string program = COMFLASH_SIM_PATH;
        argv.push_back(program.data());
        std::vector<std::string> copies = args;
        for (auto& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            dup2(pipeFds[1], 1);
            close(pipeFds[0]);
            close(pipeFds[1]);
            execv(argv[0], argv.data());
            // _exit rather than exit, so the child neither flushes stdio buffers copied from the
            // test nor runs its exit handlers.
            _exit(127);
        }
        // The parent must give up its copy of the write end, or reads from out_ would never see
        // end of file once the program is gone.
        close(pipeFds[1]);
        out_ = pipeFds[0];
        return pid_ > 0;
    }

    // Reads stdout up to and including the next newline.
    bool ReadLine(std::string& line) {
        // On failure `line` keeps whatever arrived before the timeout or end of file. The time
        // limit applies to each byte, not to the whole line.
        line.clear();
        char c = 0;
        while (true) {
            pollfd entry{out_, POLLIN, 0};
            // Reading one byte at a time takes nothing past the newline, so the later output is
            // still in the pipe for Finish.
            if (poll(&entry, 1, kWaitMs) <= 0 || read(out_, &c, 1) != 1) return false;
            if (c == '\n') return true;
            line += c;
        }
    }

    // Waits for the program to end; returns its exit status and the rest of its stdout.
    int Finish(std::string& rest) {
        // Reads output and checks for the exit in turn, because a program blocked on a full pipe
        // would never end if this only waited. Returns -1 when a signal ended the program and -2
        // when time ran out; neither can be mistaken for an exit status.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
        bool outputOpen = true;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd entry{out_, POLLIN, 0};
            // The 10 ms limit keeps a quiet program from holding up the exit check below.
            if (outputOpen && poll(&entry, 1, 10) > 0) {
                char buffer[512];
                ssize_t n = read(out_, buffer, sizeof buffer);
                if (n > 0) rest.append(buffer, static_cast<std::size_t>(n));
                // At end of file poll reports the pipe ready every time, so without this flag the
                // loop would spin until the exit status arrives.
                if (n <= 0) outputOpen = false;
            } else if (!outputOpen) {
                usleep(10000);  // stdout closed; the exit status follows shortly
            }
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                // The child is reaped and its pid may be reused, so the destructor must not signal
                // or wait for it.
                pid_ = -1;
                // Output written between the last read and the exit is still in the pipe; it is
                // drained before returning so that `rest` is complete.
                char buffer[512];
                ssize_t n;
                while ((n = read(out_, buffer, sizeof buffer)) > 0) rest.append(buffer, static_cast<std::size_t>(n));
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
        }
        // pid_ is kept here, which leaves the destructor to kill the program that did not end.
        return -2;
    }

    void Signal(int signal) { kill(pid_, signal); }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

// Returns fewer than `count` bytes on a timeout, end of file or error, so callers find a failure
// by comparing the size or the contents. Each wait for more data gets the full kWaitMs.
std::vector<std::uint8_t> ReadExactly(int fd, std::size_t count) {
    std::vector<std::uint8_t> bytes;
    while (bytes.size() < count) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, kWaitMs) <= 0) break;
        std::uint8_t buffer[256];
        // The cap at what is still missing leaves the bytes of a following message unread for the
        // next call.
        ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - bytes.size()));
        if (n <= 0) break;
        bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
}

// A partial write counts as a failure. ASSERT_EQ returns only from this helper, so the calling
// test carries on after the failure is recorded.
void Send(int fd, const std::vector<std::uint8_t>& bytes) {
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// A file that cannot be opened gives an empty string, which then fails the callers' searches for
// expected text.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Plays a whole session over three opens of the same pty: identification, transfer with one
// renumbered block and one repeat answer, then a last request. Afterwards it compares the summary,
// report, saved image and timestamps with what was sent.
TEST(SimPtyRoundTrip, IdentifiesAndTakesAWholeImageAcrossReopenedPorts) {
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    std::vector<std::uint8_t> image(5 * 128);
    // Neighbouring blocks differ, so one stored in its neighbour's place would show: byte 0 is 7,
    // while byte 128 is 3975 modulo 256, which is 135.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    {
        std::ofstream file(dir + "/app.bin", std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
    }

    SimProcess sim;
    // The idle limit of 60 seconds is longer than the 20 seconds Finish waits, so a status of 0
    // below means that the requests ended the program, not idleness.
    ASSERT_TRUE(sim.Start({"--baud", "115200", "--expect", "app=" + dir + "/app.bin", "--repeat", "app:2",
                           "--report", dir + "/report.json", "--save-dir", dir + "/saved", "--link",
                           dir + "/ttyLink", "--timestamps", dir + "/times.txt", "--idle-exit", "60"}));
    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    // rfind with position 0 is a prefix test. The 5 characters of "pty: " are cut off next to
    // leave the device path.
    ASSERT_EQ(line.rfind("pty: /dev/pts/", 0), 0u) << line;
    const std::string pty = line.substr(5);
    // readlink adds no terminator; the zeroed buffer and the size less one make sure there is one.
    char target[256] = {};
    ASSERT_GT(readlink((dir + "/ttyLink").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), pty);

    // Identification on one open of the port, as the utility does it.
    int fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Send(fd, {0x01, 0x15});
    EXPECT_EQ(ReadExactly(fd, 8), (std::vector<std::uint8_t>{0x07, 0x15, 2, 0, 7, 2, 4, 8}));
    Send(fd, {0x01, 0x17});
    EXPECT_EQ(ReadExactly(fd, 8), (std::vector<std::uint8_t>{0x07, 0x17, 1, 0, 3, 2, 0, 7}));
    Send(fd, {0x01, 0x6F});
    EXPECT_EQ(ReadExactly(fd, 3), (std::vector<std::uint8_t>{0x02, 0x6F, 0x03}));
    close(fd);

    // The transfer on a second open, answered by the utility's rules: the first request for a
    // block other than 0 after the download request gets block 0, and a request that repeats
    // the last answered block gets the single byte 01.
    fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Send(fd, {0x01, 0x11});
    // Starting at 0 is harmless because the repeat test below leaves out block 0; otherwise the
    // very first request would be answered with 01.
    int lastAnswered = 0;
    bool renumberPending = true;
    int requests = 0;
    bool ended = false;
    // The cap of 50 stops a simulator that keeps asking for the same block from holding the test
    // in this loop.
    while (!ended && requests < 50) {
        auto request = ReadExactly(fd, 4);
        ASSERT_EQ(request.size(), 4u);
        ASSERT_EQ(request[0], 0x03);
        ASSERT_EQ(request[1], 0x13);
        ++requests;
        // The block number travels high byte first, in requests and in replies.
        int asked = (request[2] << 8) | request[3];
        if (asked == lastAnswered && asked != 0) {
            Send(fd, {0x01});
            // Stepping back makes the next request for the same number look new. For block 2, the
            // second request gets 01 and leaves 1 here, so the third gets the data instead of
            // another 01.
            --lastAnswered;
            continue;
        }
        int block = asked;
        if (renumberPending && asked != 0) {
            // The request for block 1 is answered with block 0, number and data alike.
            // lastAnswered then stays 0, so the simulator's second request for block 1 is not
            // taken for a repeat.
            block = 0;
            renumberPending = false;
        }
        lastAnswered = block;
        // Only whole blocks are sent. Block 4 ends at byte 640, exactly the image size; block 5
        // would end at 768, so that request ends the loop unanswered.
        if (block * 128 + 128 > static_cast<int>(image.size())) {
            ended = true;
            break;
        }
        std::vector<std::uint8_t> reply = {0x83, 0x12, static_cast<std::uint8_t>(block >> 8),
                                           static_cast<std::uint8_t>(block)};
        reply.insert(reply.end(), image.begin() + block * 128, image.begin() + block * 128 + 128);
        Send(fd, reply);
    }
    ASSERT_TRUE(ended);
    // ask 0, 1 (renumbered), 1, 2, 2 again (repeat answer), 2, 3, 4, and 5 past the end
    EXPECT_EQ(requests, 9);
    Send(fd, {0x01, 0x14});
    close(fd);
    fd = open(pty.c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    // The same two bytes as before, on a fresh open: the report is expected to count both as
    // reboots, across the close between them.
    Send(fd, {0x01, 0x14});
    close(fd);

    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    EXPECT_NE(summary.find("image app: 640 bytes, 5 blocks"), std::string::npos) << summary;
    EXPECT_NE(summary.find("matches expected"), std::string::npos) << summary;

    std::string report = ReadFile(dir + "/report.json");
    EXPECT_NE(report.find("\"requests\": [\"15\",\"17\",\"6f\"]"), std::string::npos) << report;
    EXPECT_NE(report.find("\"kind\":\"app\",\"start_code\":\"11\",\"bytes\":640,\"blocks\":5"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\"repeat_answers\":1,\"renumbered\":1"), std::string::npos) << report;
    EXPECT_NE(report.find("\"matches_expected\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"reboots\": 2"), std::string::npos) << report;
    EXPECT_NE(report.find("\"unexpected_bytes\": 0"), std::string::npos) << report;
    std::string saved = ReadFile(dir + "/saved/app.bin");
    EXPECT_EQ(saved, std::string(image.begin(), image.end()));
    // lstat looks at the link itself, so a link left pointing at a vanished pty is noticed too.
    struct stat info{};
    EXPECT_NE(lstat((dir + "/ttyLink").c_str(), &info), 0) << "link left behind";
    // One line per block reply: 0, 0 (renumbered), 1, 2, 2 (after the repeat answer), 3, 4.
    std::ifstream times(dir + "/times.txt");
    std::vector<int> blocks;
    std::string kind;
    int blockNumber = 0;
    unsigned long long usec = 0, previous = 0;
    while (times >> kind >> blockNumber >> usec) {
        EXPECT_EQ(kind, "app");
        // Equal times are allowed, since two blocks may fall in the same microsecond.
        EXPECT_GE(usec, previous);
        previous = usec;
        blocks.push_back(blockNumber);
    }
    EXPECT_EQ(blocks, (std::vector<int>{0, 0, 1, 2, 2, 3, 4}));

    // rmdir removes only empty directories, so the files go first, then the inner directory, then
    // the outer one.
    for (const char* name : {"/app.bin", "/report.json", "/saved/app.bin", "/times.txt"}) unlink((dir + name).c_str());
    rmdir((dir + "/saved").c_str());
    rmdir(dir.c_str());
}

// Sends one full block and expects the simulator to hang up and exit by itself. The port stays
// open here until after Finish, so the hang-up can be observed on the descriptor that was in use.
TEST(SimPtyRoundTrip, DropAfterBlockHangsUpTheLineAndEndsWithAReport) {
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string report = std::string(dirTemplate) + "/report.json";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--drop-after", "app:0", "--report", report}));
    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    int fd = open(line.substr(5).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Send(fd, {0x01, 0x11});
    EXPECT_EQ(ReadExactly(fd, 4), (std::vector<std::uint8_t>{0x03, 0x13, 0x00, 0x00}));
    std::vector<std::uint8_t> block = {0x83, 0x12, 0x00, 0x00};
    // 4 header bytes and 128 data bytes make 132; resize keeps the header and fills the rest with
    // 0x5A.
    block.resize(132, 0x5A);
    Send(fd, block);
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    pollfd entry{fd, POLLIN, 0};
    ASSERT_EQ(poll(&entry, 1, kWaitMs), 1);
    // poll reports POLLHUP and POLLERR without their being asked for, so requesting POLLIN is
    // enough.
    EXPECT_NE(entry.revents & (POLLHUP | POLLERR), 0) << "line still up";
    close(fd);
    std::string text = ReadFile(report);
    EXPECT_NE(text.find("\"ended\":\"dropped\""), std::string::npos) << text;
    EXPECT_NE(text.find("\"line_dropped\": true"), std::string::npos) << text;
    unlink(report.c_str());
    rmdir(dirTemplate);
}

TEST(SimPtyRoundTrip, TerminationSignalEndsWithStatusZeroAndASummary) {
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--profile", "silent"}));
    std::string line;
    // Waiting for the first line makes sure the signal reaches a simulator that is already
    // running, not a child still short of execv.
    ASSERT_TRUE(sim.ReadLine(line));
    sim.Signal(SIGTERM);
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    EXPECT_NE(summary.find("identification: answered none"), std::string::npos) << summary;
}

// The largest memory the process has held, in kB, from its status file.
long PeakResidentKb(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

// A utility that asks for downloads for ever: the simulator's records stay
// bounded (the newest kept, the rest counted), whatever the count.
TEST(SimPtyRoundTrip, EndlessDownloadRequestsKeepMemoryBounded) {
    constexpr int kRequests = 10000;
    constexpr long kBoundKb = 96 * 1024;  // 16 kept records of 0.4 MB, and the program itself
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string report = std::string(dirTemplate) + "/report.json";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--report", report}));
    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    const int fd = open(line.substr(5).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const pid_t pid = sim.Pid();
    // Every request is asked back (03 13 00 00): read as we go, and stop at
    // once should the simulator outgrow the bound.
    std::size_t asks = 0;
    std::vector<std::uint8_t> requests;
    for (int i = 0; i < kRequests; ++i) requests.insert(requests.end(), {0x01, 0x11});
    for (std::size_t sent = 0; sent < requests.size();) {
        const ssize_t n = write(fd, requests.data() + sent, std::min<std::size_t>(200, requests.size() - sent));
        if (n > 0) sent += static_cast<std::size_t>(n);
        else ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
        pollfd entry{fd, static_cast<short>(POLLIN | (n < 0 ? POLLOUT : 0)), 0};
        if (poll(&entry, 1, n < 0 ? 100 : 0) > 0 && (entry.revents & POLLIN) != 0) {
            std::uint8_t replies[4096];
            const ssize_t got = read(fd, replies, sizeof replies);
            if (got > 0) asks += static_cast<std::size_t>(got) / 4;
        }
        ASSERT_LT(PeakResidentKb(pid), kBoundKb) << "after " << sent / 2 << " requests";
    }
    // Bounded: the last requests are taken in before the end.
    for (int i = 0; i < 400 && asks < static_cast<std::size_t>(kRequests); ++i) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, 50) <= 0) continue;
        std::uint8_t replies[4096];
        const ssize_t got = read(fd, replies, sizeof replies);
        if (got > 0) asks += static_cast<std::size_t>(got) / 4;
    }
    const long peakKb = PeakResidentKb(pid);
    std::printf("peak resident %ld kB after %d download requests\n", peakKb, kRequests);
    EXPECT_LT(peakKb, kBoundKb);
    sim.Signal(SIGTERM);
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    close(fd);
    const std::string text = ReadFile(report);
    // The newest records kept, the rest counted (a loaded machine may lose
    // some of the requests on the way in, so the count is not exact).
    std::size_t kept = 0;
    for (std::size_t at = 0; (at = text.find("\"kind\":", at)) != std::string::npos; ++at) ++kept;
    EXPECT_EQ(kept, 16u) << text;
    const std::size_t notKept = text.find("\"images_not_kept\": ");
    ASSERT_NE(notKept, std::string::npos) << text;
    EXPECT_GT(std::atol(text.c_str() + notKept + 19), kRequests / 2) << text;
    unlink(report.c_str());
    rmdir(dirTemplate);
}

// An expected image of no bytes at all: the report's figures compare nothing.
TEST(SimPtyRoundTrip, EmptyExpectedImageStillReports) {
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    std::ofstream(dir + "/empty.bin").close();
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--expect", "app=" + dir + "/empty.bin", "--report", dir + "/report.json"}));
    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    const int fd = open(line.substr(5).c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    Send(fd, {0x01, 0x11});
    Send(fd, {0x01, 0x15});  // identification after it: the download is over
    EXPECT_FALSE(ReadExactly(fd, 1).empty());
    sim.Signal(SIGTERM);
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    close(fd);
    const std::string text = ReadFile(dir + "/report.json");
    EXPECT_NE(text.find("\"expected_bytes\":0"), std::string::npos) << text;
    unlink((dir + "/report.json").c_str());
    unlink((dir + "/empty.bin").c_str());
    rmdir(dirTemplate);
}

// A utility that stops reading fills the pty: the simulator must go on
// reading, and a termination signal must still end it.
TEST(SimPtyRoundTrip, UtilityThatStopsReadingLeavesItResponsive) {
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string report = std::string(dirTemplate) + "/report.json";
    SimProcess sim;
    ASSERT_TRUE(sim.Start({"--baud", "0", "--report", report}));
    std::string line;
    ASSERT_TRUE(sim.ReadLine(line));
    // Without O_NONBLOCK a full pty would block write for good; with it, write fails with EAGAIN
    // and the poll below can set a time limit.
    const int fd = open(line.substr(5).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    // Eight reply bytes for every two sent: far more than the pty holds while unread.
    std::vector<std::uint8_t> requests;
    // 200000 bytes of requests, which call for 800000 bytes of replies that this test never reads.
    for (int i = 0; i < 100000; ++i) requests.insert(requests.end(), {0x01, 0x15});
    std::size_t sent = 0;
    while (sent < requests.size()) {
        const ssize_t n = write(fd, requests.data() + sent, requests.size() - sent);
        if (n > 0) {
            // A write may take only part of the data, so the next one continues from here.
            sent += static_cast<std::size_t>(n);
            continue;
        }
        ASSERT_TRUE(n < 0 && errno == EAGAIN) << std::strerror(errno);
        pollfd entry{fd, POLLOUT, 0};
        if (poll(&entry, 1, kWaitMs) <= 0) break;  // the simulator stopped reading
    }
    EXPECT_EQ(sent, requests.size()) << "the simulator stopped reading";
    // The port is still open and its replies unread at this point, which is the state the signal
    // has to get through.
    sim.Signal(SIGTERM);
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0);
    EXPECT_NE(summary.find("identification: answered 15"), std::string::npos) << summary;
    // Only the presence of the key is checked, not its count.
    EXPECT_NE(ReadFile(report).find("\"bytes_lost_unread\": "), std::string::npos);
    close(fd);
    unlink(report.c_str());
    rmdir(dirTemplate);
}

// Runs the simulator with `args` in `directory` to its end; its status and standard error.
int RunRefused(const std::vector<std::string>& args, const std::string& directory, std::string& errors,
               std::string& output) {
    // Separate pipes let the caller check that the message went to stderr and that stdout stayed
    // empty.
    int errPipe[2], outPipe[2];
    if (pipe(errPipe) != 0 || pipe(outPipe) != 0) return -1;
    std::string program = COMFLASH_SIM_PATH;
    std::vector<std::string> copies = args;
    std::vector<char*> argv = {program.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The change of directory comes before execv, so files with relative names land in the
        // scratch directory. It also means a relative program path would be looked up there.
        if (chdir(directory.c_str()) != 0) _exit(126);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    // Both write ends must be closed here, or the reads below would wait for an end of file that
    // never comes.
    close(errPipe[1]);
    close(outPipe[1]);
    for (auto [fd, text] : {std::pair{errPipe[0], &errors}, std::pair{outPipe[0], &output}}) {
        char buffer[512];
        ssize_t n;
        // A refused command line ends at once; a hung one is cut off by ctest.
        while ((n = read(fd, buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<std::size_t>(n));
        close(fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A death by signal gives 128 plus its number, for example 139 for signal 11, and so never
    // equals the expected status 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the scratch directory
    std::string said;               // after "comflash-sim: "
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefusedCases[] = {
    {"UnknownOptionKeepsTheNextArgument", {"--bogus", "1"}, "unknown option: --bogus (see --help)"},
    {"StrayArgument", {"app.bin"}, "unexpected argument: app.bin (see --help)"},
    {"MissingValue", {"--baud"}, "option --baud needs a value (see --help)"},
    {"ValueThatReadsAsAnOption", {"--report", "--help"}, "option --report needs a value (see --help)"},
    {"FlagWithAValue", {"--split-ident=1"}, "option --split-ident takes no value (see --help)"},
    {"UnknownProfile", {"--profile", "nonesuch"}, "unknown profile: nonesuch (see --help)"},
    {"TinyIdleTime", {"--idle-exit", "1e-300"}, "bad value for --idle-exit: 1e-300 (see --help)"},
    {"IdleTimeNotANumber", {"--idle-exit", "nan"}, "bad value for --idle-exit: nan (see --help)"},
    {"HugeIdleTime", {"--idle-exit", "1e400"}, "bad value for --idle-exit: 1e400 (see --help)"},
    {"BaudOutOfRange", {"--baud", "99999999999999999999"}, "bad value for --baud: 99999999999999999999 (see --help)"},
    {"ExpectDirectory", {"--expect", "app=@"}, "@ is not a regular file (see --help)"},
    {"ExpectEndlessDevice", {"--expect", "app=/dev/zero"}, "/dev/zero is not a regular file (see --help)"},
    {"ExpectFifo", {"--expect", "settings=@/fifo"}, "@/fifo is not a regular file (see --help)"},
    {"ExpectTooLarge", {"--expect", "app=@/large.bin"}, "@/large.bin is larger than 389120 bytes (see --help)"},
    {"ExpectMissing", {"--expect", "app=@/none.bin"},
     "cannot read @/none.bin: " + std::string(std::strerror(ENOENT)) + " (see --help)"},
    {"TimestampsUnwritable", {"--timestamps", "@/no/such/times.txt"},
     "cannot write @/no/such/times.txt: " + std::string(std::strerror(ENOENT))},
    {"BaudInHex", {"--baud=0x10"}, "bad value for --baud: 0x10 (see --help)"},
    {"ExpectTwiceForOneKind", {"--expect", "app=@/empty.bin", "--expect", "app=@/empty.bin"},
     "--expect given twice for app (see --help)"},
    // Found out at the start, not after a whole session.
    {"ReportUnwritable", {"--report", "@/no/such/report.json"},
     "cannot write the report @/no/such/report.json: " + std::string(std::strerror(ENOENT))},
    {"ReportIsADirectory", {"--report", "@"}, "cannot write the report @: " + std::string(std::strerror(EISDIR))},
    {"SaveDirUnmakeable", {"--save-dir", "@/no/such/dir"},
     "cannot write images to @/no/such/dir: " + std::string(std::strerror(ENOENT))},
    {"SaveDirIsAFile", {"--save-dir", "@/large.bin"},
     "cannot write images to @/large.bin: " + std::string(std::strerror(ENOTDIR))},
};

class SimRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Every bad option or file: status 2, one line on stderr, nothing else done.
TEST_P(SimRefuses, WithStatusTwoAndOneLine) {
    const RefusedCase& c = GetParam();
    char dirTemplate[] = "/tmp/comflash-sim-test-XXXXXX";
    ASSERT_NE(mkdtemp(dirTemplate), nullptr);
    const std::string dir = dirTemplate;
    ASSERT_EQ(mkfifo((dir + "/fifo").c_str(), 0644), 0);
    ASSERT_EQ(truncate((std::ofstream(dir + "/large.bin"), dir + "/large.bin").c_str(), 389121), 0);
    std::ofstream(dir + "/empty.bin").close();
    auto place = [&](std::string text) {
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, dir);
        return text;
    };
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(place(arg));
    std::string errors, output;
    EXPECT_EQ(RunRefused(args, dir, errors, output), 2);
    EXPECT_EQ(errors, "comflash-sim: " + place(c.said) + "\n");
    EXPECT_EQ(output, "");
    struct stat info {};
    EXPECT_NE(lstat((dir + "/--help").c_str(), &info), 0) << "a value that reads as an option became a file";
    for (const char* name : {"/fifo", "/large.bin", "/empty.bin"}) unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, SimRefuses, ::testing::ValuesIn(kRefusedCases),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
