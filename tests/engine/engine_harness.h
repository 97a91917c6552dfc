#pragma once
// Shared pieces of the end-to-end tests: the simulator as a child process, a
// working directory of image files and a fast but consistent time base.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/wake_event.h"
#include "support/sim_session.h"

namespace harness {

using Bytes = std::vector<std::uint8_t>;

// Time runs `Speedup` times faster: the clock of IntervalTimer and every Sleep
// of the run scale together, so each tick still sees its 2 ms pass.
// COMFLASH_TEST_SPEEDUP overrides it (1 = real time, for figures).
int Speedup();
void InstallFastTime();
void FastSleep(unsigned milliseconds);
// Tick's wait for received bytes on the same time base.
bool FastWait(platform::WakeEvent& wake, unsigned microseconds);
void RestoreTime();
// Polls done() until it holds; false once `limit` has passed.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit);

// A temporary directory that is the current directory while it lives.
class WorkDir {
public:
    WorkDir();
    ~WorkDir();
    const std::string& Path() const { return path_; }
    std::string File(const std::string& name) const { return path_ + "/" + name; }
    void Write(const std::string& name, const Bytes& bytes) const;
    Bytes Read(const std::string& name) const;
    std::string ReadText(const std::string& name) const;
    bool Exists(const std::string& name) const;

private:
    std::string path_;
    std::string previous_;
};

// Image bytes that differ per kind and per offset.
Bytes MakeImage(std::size_t size, std::uint8_t seed);

// comflash-sim on a pseudo-terminal; COMFLASH_COM1 points at it.
class Sim {
public:
    Sim(const WorkDir& dir, const std::vector<std::string>& options);
    ~Sim();
    bool Started() const { return !session_.Pty().empty(); }
    const std::string& Pty() const { return session_.Pty(); }
    // Waits for the simulator to end by itself; false if it did not within the limit.
    bool WaitForExit(std::chrono::seconds limit);
    // Ends it (SIGTERM) and waits; it writes its report on the way out.
    void Stop();
    std::string Report() const;
    // What it printed on its way out (after Stop).
    std::string Summary() const;
    Bytes Received(const std::string& kind) const;

private:
    const WorkDir& dir_;
    support::SimSession session_;
};

// A number field of the report's image of `kind`, or -1.
long ImageField(const std::string& report, const std::string& kind, const std::string& key);
std::string ImageText(const std::string& report, const std::string& kind, const std::string& key);
long TopField(const std::string& report, const std::string& key);
std::vector<std::string> IdentificationRequests(const std::string& report);
// "[ figures ] <label>, speedup N: ..." on standard output, from the report's image of `kind`.
void PrintFigures(const char* label, const std::string& report, const std::string& kind);

// Names COM1..COM4 that are not set yet after a path that does not exist.
void NameTestPorts();

// Whole runs against the simulator: the fast time base, a work directory, and
// COM1 (which a Sim names) unnamed again afterwards.
class SimRunTest : public ::testing::Test {
protected:
    void SetUp() override { InstallFastTime(); }
    void TearDown() override {
        RestoreTime();
        unsetenv("COMFLASH_COM1");
    }

    WorkDir dir;
};

}  // namespace harness
