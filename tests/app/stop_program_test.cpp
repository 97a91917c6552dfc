// A stop signal through the shipped program in the modes without a window
// to carry it: --identify ends with 10 as a run does, never killed by the
// signal nor read as an identification that went through.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 120000;  // only a hung program reaches it

// True once `pid` catches `signal` (its handler is installed), from /proc.
bool Catches(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) != 0) continue;
        const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
        return (mask >> (signal - 1)) & 1;
    }
    return false;
}

// Silent appliances: identification waits out every answer's time, so the
// signal comes while it still runs. The stop ends it where it stands: its
// words and record are written (the bounded exit of a stuck program writes
// neither), a survey's table too, and nothing more is sent.
TEST(StopProgram, IdentifyAndASurveyStoppedEndTenAtOnce) {
    for (const int targets : {1, 2}) {
        SCOPED_TRACE(targets == 1 ? "--identify" : "a survey");
        ScratchDirectory directory;
        SimSession sims[2];
        std::vector<std::string> args = {"--identify", "--report=" + directory / "report.jsonl"};
        for (int i = 0; i < targets; ++i) {
            ASSERT_TRUE(sims[i].Start(COMFLASH_SIM_PATH, {"--profile", "silent", "--baud", "0"}, directory.Path(), 20,
                                      "sim-" + std::to_string(i) + ".json"));
            args.push_back("--port=" + sims[i].Pty());
        }
        ChildProcess program;
        program.CaptureErrors = true;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(),
                                  {"DISPLAY=", "WAYLAND_DISPLAY=", "LANG=C", "LC_ALL=C"}, true));
        for (int waited = 0; !Catches(program.Pid(), SIGTERM) && program.Running() && waited < kRunLimitMs;
             waited += 5)
            usleep(5000);
        ASSERT_TRUE(Catches(program.Pid(), SIGTERM));
        usleep(200000);  // into the identification requests
        program.Signal(SIGTERM);
        ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
        const std::string said = program.RestOfOutput();
        EXPECT_EQ(program.ExitStatus(), 10) << said;
        if (targets == 1) {
            EXPECT_EQ(ReportNumber(ReadFileText(directory / "report.jsonl"), "exit_status"), 10) << said;
        } else {
            EXPECT_NE(said.find("comflash: survey of 2 targets: 0 identified, 2 not"), std::string::npos) << said;
        }
        // A silent appliance's whole identification is 8 requests: the stop came before its end.
        for (int i = 0; i < targets; ++i) {
            sims[i].Finish(1000);
            const auto requests = ReportRequests(sims[i].Report());
            ASSERT_TRUE(requests.has_value()) << sims[i].Report();
            EXPECT_LT(requests->size(), 8u) << sims[i].Report();
        }
    }
}

}  // namespace
}  // namespace faults
