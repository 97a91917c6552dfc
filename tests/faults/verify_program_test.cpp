// --verify and the record's labels through the shipped program: the
// simulator reboots and comes back with the image's version, its old one, or
// not at all; the --report line is read back with a JSON parser.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it

std::string AppName() { return FirmwareCatalogue::ApplicationImage(3, 2, 0); }

struct VerifyCase {
    const char* name;
    std::vector<std::string> simArgs;
    bool verify;
    int exitStatus;
    nlohmann::json verified;     // true, false or null
    nlohmann::json versionAfter; // "3.1.4", "2.0.7" or null
    const char* errorLine;       // on standard error; nullptr: no verify line
};

void PrintTo(const VerifyCase& c, std::ostream* out) { *out << c.name; }

class ProgramVerify : public ::testing::TestWithParam<VerifyCase> {};

TEST_P(ProgramVerify, ReportsWhatTheApplianceRunsAfterItsReboot) {
    const VerifyCase& c = GetParam();
    ScratchDirectory directory;
    std::vector<unsigned char> image = MakeImage(64 * 128, 5);
    // The version the image holds differs from the one the simulator starts with (2.0.7).
    image[12] = 3;
    image[13] = 1;
    image[14] = 4;
    ASSERT_TRUE(WriteFile(directory / AppName(), image));
    std::vector<std::string> simArgs = c.simArgs;
    simArgs.insert(simArgs.end(), {"--expect", "app=" + (directory / AppName()), "--baud", "115200"});
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, simArgs, directory, 30));
    std::vector<std::string> args = {"/F", "--report=runs.jsonl", "--station=line-3", "--operator=Zo\xC3\xAB \"Q\"",
                                     "--tag=lot=A1\\x", "--tag=shift=night"};
    if (c.verify) args.push_back("--verify");
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty(),
                               "COMFLASH_VERIFY_BOUND_MS=1500"},
                              true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string output = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), c.exitStatus) << output;
    sim.Finish(1000);

    if (c.errorLine != nullptr) EXPECT_NE(output.find(c.errorLine), std::string::npos) << output;
    else EXPECT_EQ(output.find("verify failed"), std::string::npos) << output;
    // The run's own line stays what the sequencer decided.
    EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), "Pass 0\r\n");

    const std::string text = ReadFileText(directory / "runs.jsonl");
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    const nlohmann::json run = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(run.is_discarded()) << text;
    EXPECT_EQ(run["exit_status"], c.exitStatus);
    EXPECT_EQ(run["verified"], c.verified) << text;
    EXPECT_EQ(run["version_before"], "2.0.7");
    EXPECT_EQ(run["version_sent"], "3.1.4");
    EXPECT_EQ(run["version_after"], c.versionAfter) << text;
    EXPECT_EQ(run["schema"], 2);
    EXPECT_EQ(run["station"], "line-3");
    EXPECT_EQ(run["operator"], "Zo\xC3\xAB \"Q\"");
    EXPECT_EQ(run["tags"], (nlohmann::json{{"lot", "A1\\x"}, {"shift", "night"}}));
}

INSTANTIATE_TEST_SUITE_P(
    AfterReboot, ProgramVerify,
    ::testing::Values(
        VerifyCase{"comes_back_updated", {"--boot-again", "300"}, true, 0, true, "3.1.4", nullptr},
        VerifyCase{"comes_back_with_the_old_version", {"--boot-again", "300", "--boot-again-old"}, true, 14, false,
                   "2.0.7", "comflash: verify failed: the appliance reports application version 2.0.7, the image "
                            "sent holds 3.1.4"},
        VerifyCase{"never_comes_back", {"--boot-never"}, true, 14, false, nullptr,
                   "comflash: verify failed: the appliance did not answer after its reboot"},
        VerifyCase{"not_asked", {}, false, 0, nullptr, nullptr, nullptr}),
    [](const ::testing::TestParamInfo<VerifyCase>& info) { return std::string(info.param.name); });

// A stop signal while the appliance is awaited after its reboot ends the
// wait at once (the bound is a minute): exit 10, the run's own line kept,
// the record written and saying it was not verified. A program that only
// ended by the stop's 5-second fallback would write no record.
TEST(ProgramVerifyStopped, AStopEndsTheWaitForTheAppliance) {
    ScratchDirectory directory;
    std::vector<unsigned char> image = MakeImage(64 * 128, 6);
    image[12] = 3;
    image[13] = 1;
    image[14] = 4;
    ASSERT_TRUE(WriteFile(directory / AppName(), image));
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH,
                          {"--boot-never", "--expect", "app=" + (directory / AppName()), "--baud", "115200"},
                          directory, 30));
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--verify", "--report=runs.jsonl"}, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty(),
                               "COMFLASH_VERIFY_BOUND_MS=60000"},
                              true));
    // The run's line is written at its end, just before the verify begins.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (ReadFileText(directory / "MfgLog.txt") != "Pass 0\r\n" && std::chrono::steady_clock::now() < limit &&
           program.Running())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ReadFileText(directory / "MfgLog.txt"), "Pass 0\r\n");
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string output = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 10) << output;
    sim.Finish(1000);
    EXPECT_NE(output.find("comflash: update complete, stopped while verifying, exit 10, MfgLog.txt \"Pass 0\""),
              std::string::npos)
        << output;
    EXPECT_EQ(output.find("verify failed"), std::string::npos) << output;
    EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), "Pass 0\r\n");
    const std::string text = ReadFileText(directory / "runs.jsonl");
    const nlohmann::json run = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(run.is_discarded()) << text;
    EXPECT_EQ(run["exit_status"], 10) << text;
    EXPECT_EQ(run["verified"], nullptr) << text;
    EXPECT_EQ(run["version_sent"], "3.1.4") << text;
    EXPECT_EQ(run["version_after"], nullptr) << text;
}

struct LabelCase {
    const char* name;
    std::vector<std::string> args;
};

void PrintTo(const LabelCase& c, std::ostream* out) { *out << c.name; }

class ProgramLabels : public ::testing::TestWithParam<LabelCase> {};

// A label that cannot go into a record whole is refused before anything is opened.
TEST_P(ProgramLabels, BadValuesAreUsageErrors) {
    const LabelCase& c = GetParam();
    ScratchDirectory directory;
    std::vector<std::string> args = {"/F", "--report=runs.jsonl"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ChildProcess program;
    program.CaptureErrors = true;
    // COM1 names nothing that exists: a run that started would not end with 64.
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                               "COMFLASH_COM1=" + (directory / "no-such-device")},
                              true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs));
    const std::string output = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 64) << output;
    EXPECT_NE(output.find("see comflash --help"), std::string::npos) << output;
    EXPECT_TRUE(ReadFileText(directory / "runs.jsonl").empty());
}

INSTANTIATE_TEST_SUITE_P(
    Refused, ProgramLabels,
    ::testing::Values(LabelCase{"empty_station", {"--station="}},
                      LabelCase{"station_without_value", {"--station"}},
                      LabelCase{"station_too_long", {"--station=" + std::string(65, 's')}},
                      LabelCase{"operator_with_a_line_end", {"--operator=a\nb"}},
                      LabelCase{"tag_without_equals", {"--tag=lot"}},
                      LabelCase{"tag_without_key", {"--tag==A1"}},
                      LabelCase{"tag_key_not_a_letter_first", {"--tag=1lot=A1"}},
                      LabelCase{"tag_key_with_a_space", {"--tag=lot no=A1"}},
                      LabelCase{"tag_key_too_long", {"--tag=" + std::string(33, 'k') + "=v"}},
                      LabelCase{"tag_value_with_a_control", {"--tag=lot=A\x01"}},
                      LabelCase{"tag_key_twice", {"--tag=lot=A1", "--tag=lot=B2"}},
                      LabelCase{"tag_without_value", {"--tag"}},
                      LabelCase{"verify_with_a_value", {"--verify=yes"}}),
    [](const ::testing::TestParamInfo<LabelCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
