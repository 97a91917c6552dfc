// How late the replies come, as the shipped program measures and tells it,
// against a simulator that holds its replies as a USB adapter's latency timer
// would; and who holds a port that is busy.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it

// One simulator delay and whether the program should remark on it. Both LineLatency tests run with
// each case.
struct LatencyCase {
    const char* name;
    double simMs;  // the simulator's latency timer
    bool advice;   // the replies are late enough to be told
};

void PrintTo(const LatencyCase& c, std::ostream* out) { *out << c.name; }

class LineLatency : public ::testing::TestWithParam<LatencyCase> {};

// The milliseconds after "median " in `text`, -1 when absent.
double MedianIn(const std::string& text) {
    const std::size_t at = text.find("reply latency: median ");
    // 22 is the length of the searched text, so atof starts at the number and stops at the first
    // character that cannot belong to it: "median 16.2 ms" gives 16.2.
    return at == std::string::npos ? -1 : std::atof(text.c_str() + at + 22);
}

nlohmann::json OnlyLine(const std::string& text) {
    // Accepts text whose first line end is also its last character. Two records, or one without
    // its line end, give a null value, which callers reject with is_object. The empty check is
    // needed because size() - 1 would wrap round to npos and equal the failed find.
    if (text.empty() || text.find('\n') != text.size() - 1) return nlohmann::json();
    return nlohmann::json::parse(text, nullptr, false);
}

TEST_P(LineLatency, IdentifyAndTheRecordGiveTheSimulatorsLatency) {
    const LatencyCase& c = GetParam();
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "115200", "--latency", std::to_string(c.simMs)}, directory, 20));
    ChildProcess program;
    // The facts and the "comflash:" messages are both looked for in the one text that RestOfOutput
    // returns below.
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--identify", "--port=" + sim.Pty(), "--report=id.jsonl"},
                              directory.Path(), {"QT_QPA_PLATFORM=", "LANG=C", "LC_ALL=C"}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    // Read after the exit, so the text is complete when it is searched.
    const std::string output = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 0) << output;
    sim.Finish(1000);

    // The tolerance is 1 ms either way: with a 16 ms timer a median from 15 to 17 passes.
    EXPECT_NEAR(MedianIn(output), c.simMs, 1.0) << output;
    const nlohmann::json run = OnlyLine(ReadFileText(directory / "id.jsonl"));
    ASSERT_TRUE(run.is_object()) << ReadFileText(directory / "id.jsonl");
    const nlohmann::json& latency = run["reply_latency"]["identification"];
    ASSERT_TRUE(latency.is_object()) << run.dump();
    EXPECT_NEAR(latency["p50_ms"].get<double>(), c.simMs, 1.0) << run.dump();
    // The 95th percentile of a set of replies cannot lie below its median, whatever the timing of
    // the run.
    EXPECT_GE(latency["p95_ms"].get<double>(), latency["p50_ms"].get<double>());
    EXPECT_GE(latency["replies"].get<int>(), 3);
    // Comparing with the flag checks both directions: the remark must come when replies are late
    // and must not come when they are on time.
    EXPECT_EQ(output.find("comflash: replies come") != std::string::npos, c.advice) << output;
    if (c.advice) {
        EXPECT_EQ(run["reply_latency"]["late_cause"], "port server packing");
        EXPECT_NE(output.find("chardelay: false"), std::string::npos) << output;
    } else {
        EXPECT_TRUE(run["reply_latency"]["late_cause"].is_null());
    }
}

TEST_P(LineLatency, AnUpdatesRecordGivesItPerImage) {
    const LatencyCase& c = GetParam();
    ScratchDirectory directory;
    // The file has to carry the name the catalogue gives for family 3, brand 2 and language 0, so
    // it is asked for rather than written out here.
    const std::string app = FirmwareCatalogue::ApplicationImage(3, 2, 0);
    // 100 * 128 is 12800 bytes. The check below wants at least 100 replies for the image, one for
    // every 128 bytes, which gives the median enough samples.
    ASSERT_TRUE(WriteFile(directory / app, MakeImage(100 * 128, 5)));
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "115200", "--latency", std::to_string(c.simMs)}, directory, 20));
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--report=runs.jsonl"}, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty()}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string output = program.RestOfOutput();
    sim.Finish(1000);

    const nlohmann::json run = OnlyLine(ReadFileText(directory / "runs.jsonl"));
    ASSERT_TRUE(run.is_object()) << output;
    // The latency is recorded twice, for the image and for the run as a whole; both medians must
    // match the simulator's delay.
    const nlohmann::json& image = run["images"][0]["reply_latency"];
    ASSERT_TRUE(image.is_object()) << run.dump();
    EXPECT_NEAR(image["p50_ms"].get<double>(), c.simMs, 1.0) << run.dump();
    EXPECT_GE(image["replies"].get<int>(), 100);
    EXPECT_NEAR(run["reply_latency"]["run"]["p50_ms"].get<double>(), c.simMs, 1.0);
    EXPECT_EQ(output.find("comflash: replies come") != std::string::npos, c.advice) << output;
    const std::size_t final = output.find("comflash: update complete");
    ASSERT_NE(final, std::string::npos) << output;
    // Cuts out the one line, so a remark about lateness elsewhere in the output does not count. If
    // the line has no line end, the length becomes too large and substr stops at the end of the
    // text.
    const std::string finalLine = output.substr(final, output.find('\n', final) - final);
    EXPECT_EQ(finalLine.find("ms late: port server packing") != std::string::npos, c.advice) << finalLine;
}

// The delays lie well apart on purpose: 0 and 1 ms must pass without a remark and 16 ms must bring
// one, so the 1 ms tolerance cannot blur the cases.
const LatencyCase kLatencyCases[] = {
    {"NoTimer", 0, false},
    {"OneMillisecond", 1, false},
    {"SixteenMilliseconds", 16, true},
};

INSTANTIATE_TEST_SUITE_P(Timers, LineLatency, ::testing::ValuesIn(kLatencyCases),
                         [](const ::testing::TestParamInfo<LatencyCase>& info) { return std::string(info.param.name); });

// A program that holds the port with a lock: the busy open names it.
TEST(PortHolder, ABusyOpenNamesTheProcessThatHoldsIt) {
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
    ChildProcess holder;
    // The script opens the port, locks it, prints "held" and then sleeps with the descriptor open.
    // The flush matters: Python buffers output to a pipe, so the word would otherwise not arrive
    // during the sleep.
    ASSERT_TRUE(holder.Start("/usr/bin/python3",
                             {"-c",
                              "import fcntl, os, sys, time\n"
                              "fd = os.open(sys.argv[1], os.O_RDWR | os.O_NOCTTY)\n"
                              "fcntl.flock(fd, fcntl.LOCK_EX)\n"
                              "print('held', flush=True)\n"
                              "time.sleep(120)\n",
                              sim.Pty()},
                             directory.Path(), {}, true));
    std::string line;
    // Waiting for the word makes sure the lock is taken before the program tries the port; started
    // earlier, it could get the port first.
    ASSERT_TRUE(holder.ReadLine(line, kStartWaitMs));
    ASSERT_EQ(line, "held");

    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F"}, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty()}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string output = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 1) << output;
    EXPECT_NE(output.find("in use by another program"), std::string::npos) << output;
    // The message must give the holder's own process number and name, so the holder has to be
    // alive while the program runs.
    EXPECT_NE(output.find("comflash: " + sim.Pty() + " is open in " + std::to_string(holder.Pid()) + " python3"),
              std::string::npos)
        << output;
    // Ends the sleeping holder once the checks are done, instead of leaving it for the rest of its
    // 120 seconds.
    holder.Signal(SIGTERM);
    sim.Finish(1000);
}

}  // namespace
}  // namespace faults
