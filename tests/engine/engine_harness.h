#pragma once
// Shared pieces of the end-to-end tests: the simulator as a child process, a
// working directory of image files, a fast but consistent time base, and the
// window run on its own thread like the program's main thread.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ui/update_dialog.h"
#include "platform/headless/headless_window.h"

namespace wine_unix {
class Process;
}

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
    bool Started() const { return !pty_.empty(); }
    const std::string& Pty() const { return pty_; }
    // Waits for the simulator to end by itself; false if it did not within the limit.
    bool WaitForExit(std::chrono::seconds limit);
    // Ends it (SIGTERM) and waits; it writes its report on the way out.
    void Stop();
    std::string Report() const;
    std::string Summary() const;
    Bytes Received(const std::string& kind) const;

private:
    const WorkDir& dir_;
#if defined(_WIN32)
    std::unique_ptr<wine_unix::Process> process_;
#else
    pid_t pid_ = -1;
#endif
    std::string pty_;
    std::string stdoutPath_;
};

// A number field of the report's image of `kind`, or -1.
long ImageField(const std::string& report, const std::string& kind, const std::string& key);
std::string ImageText(const std::string& report, const std::string& kind, const std::string& key);
long TopField(const std::string& report, const std::string& key);
std::vector<std::string> IdentificationRequests(const std::string& report);

// The main window on a thread of its own, as the program runs it.
class WindowRun {
public:
    // Starts the modal run of `dialog` (configured beforehand) and waits until it serves.
    WindowRun(std::unique_ptr<UpdateDialog> dialog, platform::headless::HeadlessWindowFactory& factory);
    ~WindowRun();

    UpdateDialog& Dialog() { return *dialog_; }
    platform::headless::HeadlessWindow& Window() { return *window_; }
    bool Running() const { return window_ != nullptr; }

    // Presses Load and waits until the run has ended on the window side.
    bool LoadAndWait(std::chrono::seconds limit);
    // Waits until no run is in progress and the controls are back.
    bool WaitForRunEnd(std::chrono::seconds limit);
    // Done, then waits for the modal run to end; returns the modal result.
    int Close();
    // Waits for the modal run to end by itself (manufacturing mode).
    bool WaitForModalEnd(std::chrono::seconds limit);
    int Result() const { return result_; }

private:
    std::unique_ptr<UpdateDialog> dialog_;
    platform::headless::HeadlessWindow* window_ = nullptr;
    std::thread thread_;
    int result_ = -1;
};

// A dialog that uses the fast time base and takes English as the system language.
std::unique_ptr<UpdateDialog> MakeDialog(platform::headless::HeadlessWindowFactory& factory);
void ConfigureDialog(UpdateDialog& dialog);
// Names COM1..COM4 that are not set yet after a path that does not exist.
void NameTestPorts();

}  // namespace harness
