// --identify through the shipped program: why a port does not open, the
// verdict beside the facts whatever order the replies come in, and a record
// on standard output that a JSON reader can take line by line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kProbeLimitMs = 60000;  // only a hung program reaches it

// What one run left behind. A status of -1 with both texts empty means the program did not start
// or did not end in time.
struct Probe {
    int status = -1;
    std::string out;
    std::string errors;
};

// Runs the program to its end with standard error sent to a file and standard output read from the
// child, so a test can tell which of the two a message went to.
Probe RunIdentify(const ScratchDirectory& directory, std::vector<std::string> args,
                  std::vector<std::string> environment = {}) {
    Probe probe;
    ChildProcess program;
    // Has to be set before Start, since a child's standard error is fixed when it is launched.
    program.ErrorsPath = directory / "stderr.txt";
    args.insert(args.begin(), "--identify");
    // The tests compare message texts, so the locale is pinned to C, whatever the machine uses.
    environment.insert(environment.end(), {"LANG=C", "LC_ALL=C"});
    if (!program.Start(COMFLASH_BINARY, args, directory.Path(), environment, true)) return probe;
    if (!program.WaitExit(kProbeLimitMs)) return probe;
    probe.status = program.ExitStatus();
    probe.out = program.RestOfOutput();
    probe.errors = ReadFileText(directory / "stderr.txt");
    return probe;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Every kind of path that is no serial port: the cause goes to standard
// error in /F's words, the facts to standard output.
struct UnopenableCase {
    const char* name;
    const char* path;  // under the scratch directory, or absolute
    const char* cause;
};

// GoogleTest finds this by argument type and prints the case's name in a failure instead of the
// struct's raw bytes.
void PrintTo(const UnopenableCase& c, std::ostream* out) { *out << c.name; }

class IdentifyUnopenable : public ::testing::TestWithParam<UnopenableCase> {};

TEST_P(IdentifyUnopenable, SaysWhyOnStandardError) {
    const UnopenableCase& c = GetParam();
    ScratchDirectory directory;
    // The fifo, the file and the folder are made for every case, though a case uses at most one of
    // them. The name no-such-device is deliberately left uncreated.
    ASSERT_EQ(mkfifo((directory / "fifo").c_str(), 0600), 0);
    ASSERT_TRUE(WriteFile(directory / "regular", {1, 2, 3}));
    ASSERT_EQ(mkdir((directory / "folder").c_str(), 0700), 0);
    // A path that starts with a slash is taken as it is; the others are placed in the scratch
    // directory, so "fifo" becomes <scratch>/fifo.
    const std::string device = c.path[0] == '/' ? c.path : directory / c.path;
    const Probe probe = RunIdentify(directory, {"--port=" + device});
    EXPECT_EQ(probe.status, 1) << probe.out << probe.errors;
    EXPECT_TRUE(Has(probe.out, "result: the COM port could not be opened\n")) << probe.out;
    EXPECT_FALSE(Has(probe.out, "cannot open")) << probe.out;
    // The whole text is compared, not searched, so one extra line on standard error fails the case
    // too. The Fifo case expects the port's path in brackets, then "not a serial port" and a line
    // end.
    EXPECT_EQ(probe.errors, "comflash: cannot open COM1 (" + device + "): " + c.cause + "\n");
}

const UnopenableCase kUnopenable[] = {
    {"Missing", "no-such-device", "no such device"},
    {"Fifo", "fifo", "not a serial port"},
    {"RegularFile", "regular", "not a serial port"},
    {"Directory", "folder", "Is a directory"},
    {"DevNull", "/dev/null", "not a serial port"},
};

// The case's name becomes the end of the test's name, as in
// Ports/IdentifyUnopenable.SaysWhyOnStandardError/Fifo, so it must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Ports, IdentifyUnopenable, ::testing::ValuesIn(kUnopenable),
                         [](const ::testing::TestParamInfo<UnopenableCase>& info) { return std::string(info.param.name); });

// With /D a debug trace that cannot be kept is said, as in a run.
TEST(IdentifyProgram, RefusedDebugTraceIsSaid) {
    ScratchDirectory directory;
    // A folder in the trace file's place makes opening it for writing fail even for root, which
    // removing write permission would not do.
    ASSERT_EQ(mkdir((directory / "KovDbg.txt").c_str(), 0700), 0);
    // The port is missing as well, so a single run has to report both failures: the refused trace
    // must not hide the reason the port did not open.
    const std::string device = directory / "no-such-device";
    const Probe probe = RunIdentify(directory, {"--port=" + device, "/D"});
    EXPECT_EQ(probe.status, 1);
    EXPECT_TRUE(Has(probe.errors, "comflash: cannot open the debug trace " + (directory / "KovDbg.txt") +
                                      ": Is a directory\n"))
        << probe.errors;
    EXPECT_TRUE(Has(probe.errors, "comflash: cannot open COM1 (" + device + "): no such device\n")) << probe.errors;
}

// The appliance's end of a pseudo-terminal, answering the identification
// requests itself; with versionLate, the version reply is held back until
// the product reply has gone.
class OrderedAppliance {
public:
    OrderedAppliance(std::uint8_t brand, bool versionLate) : brand_(brand), versionLate_(versionLate) {
        int slave = -1;
        char name[128] = {};
        // On failure Device() stays empty and no thread runs; the test checks for that before it
        // uses the port.
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        termios raw{};
        tcgetattr(slave, &raw);
        // Raw mode switches off echo, line buffering and signal characters. Without it a reply
        // byte such as 0x03 could be taken as an interrupt, and replies could be echoed back as if
        // they were requests.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);
        // With a non-blocking master neither read nor write can hold the thread, so it gets back
        // to checking stop_.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        slaveName_ = name;
        // Started last, because Serve uses master_ at once and shares the object with the
        // constructor from here on.
        thread_ = std::thread([this] { Serve(); });
    }
    ~OrderedAppliance() {
        // The order matters: the flag ends the loop, the join waits for it, and only then is the
        // descriptor closed, so the thread never polls a closed or reused number. The 20 ms poll
        // timeout keeps the wait short.
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (master_ >= 0) close(master_);
    }
    const std::string& Device() const { return slaveName_; }

private:
    void Send(const std::vector<std::uint8_t>& bytes) const { (void)!write(master_, bytes.data(), bytes.size()); }
    std::vector<std::uint8_t> Version() const { return {0x07, 0x15, 0x02, 0x00, 0x07, brand_, 0x04, 0x08}; }
    // With versionLate_ the request 0x15 gets no answer of its own; the version bytes follow the
    // answer to 0x6F instead. An unknown code is consumed in silence.
    void Answer(std::uint8_t code) {
        switch (code) {
        case 0x15:
            if (!versionLate_) Send(Version());
            break;
        case 0x17: Send({0x07, 0x17, 0x01, 0x00, 0x03, 0x02, 0x00, 0x07}); break;
        case 0x6F:
            Send({0x02, 0x6F, 0x03});
            if (versionLate_) Send(Version());
            break;
        default: break;
        }
    }
    void Serve() {
        std::vector<std::uint8_t> pending;
        while (!stop_) {
            pollfd item{master_, POLLIN, 0};
            // A timeout, an error or a hang-up without data leads back to the stop_ check. A
            // hang-up is normal here, as the constructor has closed its own slave end and the
            // program may not have opened the port yet.
            if (poll(&item, 1, 20) <= 0 || (item.revents & POLLIN) == 0) continue;
            std::uint8_t buffer[64];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got <= 0) continue;
            // Bytes are kept between reads, as a request may arrive split: 01 in one read and 15
            // in the next still make one request.
            pending.insert(pending.end(), buffer, buffer + got);
            // Requests are 01 <code>.
            while (pending.size() >= 2) {
                if (pending[0] == 0x01) {
                    Answer(pending[1]);
                    pending.erase(pending.begin(), pending.begin() + 2);
                } else {
                    // Drops one byte at a time until a 01 leads: 00 01 6F loses the 00 and is then
                    // answered as 0x6F.
                    pending.erase(pending.begin());
                }
            }
        }
    }

    int master_ = -1;
    std::string slaveName_;
    std::uint8_t brand_;
    bool versionLate_;
    // Atomic because the destructor sets it on the test's thread while Serve reads it on its own.
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

struct OrderCase {
    const char* name;
    std::uint8_t brand;
    bool versionLate;
    int status;
    const char* result;
    const char* brandLine;
    bool productReplyBrandLine;  // "brand at the product reply" is shown
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class IdentifyReplyOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(IdentifyReplyOrder, VerdictFollowsTheFactsShown) {
    const OrderCase& c = GetParam();
    ScratchDirectory directory;
    OrderedAppliance appliance(c.brand, c.versionLate);
    ASSERT_FALSE(appliance.Device().empty());
    const Probe probe = RunIdentify(directory, {"--port=" + appliance.Device()});
    EXPECT_EQ(probe.status, c.status) << probe.out << probe.errors;
    EXPECT_TRUE(Has(probe.out, std::string("result: ") + c.result + "\n")) << probe.out;
    EXPECT_TRUE(Has(probe.out, std::string("brand: ") + c.brandLine + "\n")) << probe.out;
    // Compared with the flag, so the line must appear in the late cases and must be absent in the
    // others.
    EXPECT_EQ(Has(probe.out, "brand at the product reply: none; "), c.productReplyBrandLine) << probe.out;
    EXPECT_TRUE(Has(probe.out, "family: 0x03\n")) << probe.out;
}

// Brands 2 and 12 are each run in both reply orders. The status, result and brand line must be the
// same for a brand in either order; the line about the product reply is what differs.
const OrderCase kOrders[] = {
    {"BrandInTableFirst", 2, false, 0, "identified", "2 (Morvale)", false},
    {"BrandInTableAfterProductReply", 2, true, 0, "identified", "2 (Morvale)", true},
    {"BrandOutsideTableFirst", 12, false, 2, "invalid product connected", "12 (not in the brand table)", false},
    {"BrandOutsideTableAfterProductReply", 12, true, 2, "invalid product connected", "12 (not in the brand table)",
     true},
};

INSTANTIATE_TEST_SUITE_P(Orders, IdentifyReplyOrder, ::testing::ValuesIn(kOrders),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

// --report=-: standard output carries the JSON line alone, the facts go to
// standard error.
TEST(IdentifyProgram, RecordOnStandardOutputIsJsonLinesOnly) {
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
    // No --port here: the port reaches the program through COMFLASH_COM1 in its environment.
    const Probe probe = RunIdentify(directory, {"--report=-"}, {"COMFLASH_COM1=" + sim.Pty()});
    sim.Finish(1000);
    EXPECT_EQ(probe.status, 0) << probe.out << probe.errors;
    // Must stop the test, since back() on an empty string is undefined.
    ASSERT_FALSE(probe.out.empty());
    EXPECT_EQ(probe.out.back(), '\n');
    std::istringstream lines(probe.out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        ++count;
        // With exceptions off, a line that is not JSON gives a discarded value, which fails the
        // object check below and shows the offending line.
        const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
        ASSERT_TRUE(record.is_object()) << "not a JSON line: " << line;
        EXPECT_EQ(record["mode"], "identify");
        EXPECT_EQ(record["exit_status"], 0);
    }
    // The loop would accept several good records, so the count makes sure that one run writes one.
    EXPECT_EQ(count, 1) << probe.out;
    EXPECT_TRUE(Has(probe.errors, "result: identified\n")) << probe.errors;
    EXPECT_TRUE(Has(probe.errors, "application version: 2.0.7\n")) << probe.errors;
}

}  // namespace
}  // namespace faults
