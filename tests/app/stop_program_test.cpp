// A stop signal through the shipped program in the modes without a window
// to carry it: --identify ends with 10 as a run does, never killed by the
// signal nor read as an identification that went through.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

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

TEST(StopProgram, IdentifyStoppedEndsTen) {
    ScratchDirectory directory;
    SimSession sim;
    // Silent: identification waits out every answer's time, so the signal
    // comes while it still runs.
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--profile", "silent", "--baud", "0"}, directory, 20));
    ChildProcess program;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--identify", "--port=" + sim.Pty()}, directory.Path(),
                              {"DISPLAY=", "WAYLAND_DISPLAY=", "LANG=C", "LC_ALL=C"}, true));
    for (int waited = 0; !Catches(program.Pid(), SIGTERM) && program.Running() && waited < kRunLimitMs;
         waited += 5)
        usleep(5000);
    ASSERT_TRUE(Catches(program.Pid(), SIGTERM));
    program.Signal(SIGTERM);
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    EXPECT_EQ(program.ExitStatus(), 10) << program.RestOfOutput();
    sim.Finish(1000);
}

}  // namespace
}  // namespace faults
