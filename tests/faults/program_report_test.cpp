// The --report line of the shipped program: one JSON object per run, read
// back with a JSON parser and held against the simulator's own report.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it

// The default profile's application image, for the C locale.
std::string AppName() { return FirmwareCatalogue::ApplicationImage(3, 2, 0); }

struct ReportCase {
    const char* name;
    int blocks;                 // the application image's size; 0: no image
    std::vector<std::string> simArgs;
    bool terminate;             // SIGTERM once block 30 arrived
    int exitStatus;
    const char* outcome;        // of the application image
    const char* mfgLog;         // nullptr: none
    long resends;
    int resultCode;             // -1: null, the run was stopped before the sequencer decided
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ProgramReport : public ::testing::TestWithParam<ReportCase> {};

// Waits (bounded) until the simulator's timestamps name that block.
bool WaitForBlock(ChildProcess& program, const std::string& timestamps, const std::string& line) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (ReadFileText(timestamps).find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit || !program.Running()) return false;
        usleep(20000);  // a file another process writes: nothing to block on
    }
    return true;
}

TEST_P(ProgramReport, OneLineOfJsonPerRun) {
    const ReportCase& c = GetParam();
    ScratchDirectory directory;
    std::vector<std::string> simArgs = c.simArgs;
    if (c.blocks > 0) {
        ASSERT_TRUE(WriteFile(directory / AppName(), MakeImage(static_cast<std::size_t>(c.blocks) * 128, 3)));
        simArgs.insert(simArgs.end(), {"--expect", "app=" + (directory / AppName())});
    }
    const std::string timestamps = directory / "timestamps.txt";
    simArgs.insert(simArgs.end(), {"--baud", "115200", "--timestamps", timestamps});
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, simArgs, directory, 20));
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--report=runs.jsonl"}, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty()},
                              true));
    if (c.terminate) {
        ASSERT_TRUE(WaitForBlock(program, timestamps, "app 30 "));
        program.Signal(SIGTERM);
    }
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    EXPECT_EQ(program.ExitStatus(), c.exitStatus) << program.RestOfOutput();
    sim.Finish(1000);

    const std::string text = ReadFileText(directory / "runs.jsonl");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "more than one line:\n" << text;
    const nlohmann::json run = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(run.is_discarded()) << text;
    EXPECT_EQ(run["program"], "comflash");
    EXPECT_EQ(run["version"], COMFLASH_VERSION);
    EXPECT_EQ(run["mode"], "update");
    EXPECT_EQ(run["exit_status"], c.exitStatus);
    if (c.resultCode < 0) EXPECT_TRUE(run["result_code"].is_null()) << text;
    else EXPECT_EQ(run["result_code"], c.resultCode) << text;
    EXPECT_EQ(run["port"], "COM1");
    EXPECT_EQ(run["device"], sim.Pty());
    EXPECT_EQ(run["start"].get<std::string>().size(), 24u) << run["start"];  // 2027-01-03T02:46:29.227Z
    EXPECT_EQ(run["start"].get<std::string>().back(), 'Z');
    EXPECT_GE(run["end"].get<std::string>(), run["start"].get<std::string>());
    EXPECT_TRUE(run["duration_s"].is_number());
    const nlohmann::json& id = run["identification"];
    EXPECT_EQ(id["product_id"], 3);
    EXPECT_EQ(id["family"], 3);
    EXPECT_EQ(id["application_version"], "2.0.7");
    EXPECT_EQ(id["brand_index"], 2);
    EXPECT_EQ(id["application_image"], AppName());
    if (c.mfgLog == nullptr) {
        EXPECT_TRUE(run["mfglog"].is_null()) << run["mfglog"];
    } else {
        EXPECT_EQ(run["mfglog"], c.mfgLog);
        EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), std::string(c.mfgLog) + "\r\n");
    }

    ASSERT_EQ(run["images"].size(), 4u) << text;
    const nlohmann::json& app = run["images"][0];
    EXPECT_EQ(app["kind"], "application");
    EXPECT_EQ(app["file"], AppName());
    EXPECT_EQ(app["outcome"], c.outcome) << text;
    EXPECT_EQ(app["resends"], c.resends) << text;
    const std::string simApp = ReportImage(sim.Report(), "app");
    if (c.blocks > 0) {
        EXPECT_EQ(app["size"], c.blocks * 128);
        // The file's hash, as the simulator computed it from the file it expects.
        EXPECT_EQ(app["sha256"], ReportString(simApp, "expected_sha256")) << sim.Report();
        if (std::string(c.outcome) == "sent") {
            EXPECT_EQ(app["sha256"], ReportString(simApp, "sha256"));
        }
        EXPECT_GE(app["blocks_sent"].get<long>(), ReportNumber(simApp, "blocks") > 0 ? 1 : 0);
    } else {
        EXPECT_TRUE(app["sha256"].is_null());
        EXPECT_EQ(app["reason"], "no such file");
        EXPECT_EQ(app["blocks_sent"], 0);
    }
}

const ReportCase kReportCases[] = {
    {"Pass", 20, {}, false, 0, "sent", "Pass 0", 0, 0},
    {"CancelledByTimeOuts", 100, {"--stop-after", "app:10"}, false, 9, "not completed", "Fail 9", 2, 9},
    {"ImageNotLoaded", 0, {}, false, 4, "not loaded", "Fail 4", 0, 4},
    {"Terminated", 256, {}, true, 10, "not completed", nullptr, 0, -1},
};

INSTANTIATE_TEST_SUITE_P(Runs, ProgramReport, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A report that cannot be written is said on standard error and ends 12, as
// for MfgLog.txt; --identify writes its line too (no transfers in it).
TEST(ProgramReportFile, UnwritableAndIdentify) {
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
    const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                                                  "COMFLASH_COM1=" + sim.Pty()};
    {
        ChildProcess program;
        program.CaptureErrors = true;
        const std::string unwritable = directory / "no-such-folder/runs.jsonl";
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--report=" + unwritable}, directory.Path(), environment,
                                  true));
        ASSERT_TRUE(program.WaitExit(kRunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 12);
        const std::string errors = program.RestOfOutput();
        EXPECT_NE(errors.find("comflash: cannot write the run report " + unwritable + ": No such file or directory"),
                  std::string::npos)
            << errors;
    }
    {
        ChildProcess program;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--identify", "--report=probe.jsonl"}, directory.Path(),
                                  environment, true));
        ASSERT_TRUE(program.WaitExit(kRunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 0);
        const nlohmann::json probe = nlohmann::json::parse(ReadFileText(directory / "probe.jsonl"), nullptr, false);
        ASSERT_FALSE(probe.is_discarded());
        EXPECT_EQ(probe["mode"], "identify");
        EXPECT_EQ(probe["exit_status"], 0);
        EXPECT_FALSE(probe.contains("images"));
        EXPECT_EQ(probe["planned_images"].size(), 4u);
        EXPECT_EQ(probe["identification"]["family"], 3);
    }
    sim.Finish(1000);
}

}  // namespace
}  // namespace faults
