// What the fault campaign needs around the utility: child processes with
// bounded waits, a scratch directory, comflash-sim as a child with its report.
#pragma once

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace wine_unix {
class Process;
}

namespace faults {

// Generous bounds: the machine may be loaded. They only stop a hung run.
constexpr int kStartWaitMs = 20000;

class ChildProcess {
public:
    ChildProcess();
    ~ChildProcess();  // kills and reaps a child that still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts `program` with `args` in `directory`, with `environment` entries
    // (NAME=value) added to ours. With captureOutput, stdout is kept for ReadLine.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
               const std::vector<std::string>& environment, bool captureOutput);
    // Reads the next line of stdout; false after waitMs or at its end.
    bool ReadLine(std::string& line, int waitMs);
    // Waits up to waitMs for the child to end. True when it has ended; then
    // ExitStatus() is its exit code, or 128 + signal when a signal ended it.
    bool WaitExit(int waitMs);
    bool Running();
    void Signal(int signal);
    int ExitStatus() const { return status_; }
    // Set before Start: standard error joins the captured output; the
    // child's files may grow to this many bytes (writes beyond fail with
    // EFBIG instead of raising SIGXFSZ), -1 for no limit.
    bool CaptureErrors = false;
    long FileSizeLimit = -1;
    pid_t Pid() const { return pid_; }
    // All stdout not yet read by ReadLine (reads until the pipe's end or 2 s).
    std::string RestOfOutput();

private:
#if defined(_WIN32)
    std::unique_ptr<wine_unix::Process> process_;
    std::string outPath_;
    std::size_t outRead_ = 0;  // bytes of the output file already taken
    bool ReadMore();
#else
    int out_ = -1;
#endif
    pid_t pid_ = -1;
    int status_ = -1;
    std::string pending_;
};

// A fresh directory under the system's temporary folder, removed with its content.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// Random bytes with 12..14 unlike any version the simulator reports, so a
// manufacturing run never skips the update.
std::vector<unsigned char> MakeImage(std::size_t size, unsigned seed);
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);
std::string ReadFileText(const std::string& path);  // "" when missing

// comflash-sim as a child, with its JSON report in the scratch directory.
class SimSession {
public:
    // Adds --report, --idle-exit (so a run that goes quiet still ends) and
    // reads the pty line. `args` are the fault and image options.
    bool Start(const std::string& simPath, const std::vector<std::string>& args, const ScratchDirectory& directory,
               int idleExitSeconds = 60);
    const std::string& Pty() const { return pty_; }
    // Waits for the simulator to end by itself (second reboot request, idle
    // time, dropped line); if it does not within waitMs, stops it with SIGTERM
    // so that it still writes its report. True when it ended by itself.
    bool Finish(int waitMs);
    // The report as text, "" before Finish.
    const std::string& Report() const { return report_; }
    const std::string& Summary() const { return summary_; }
    ChildProcess& Process() { return process_; }

private:
    ChildProcess process_;
    std::string pty_;
    std::string reportPath_;
    std::string report_;
    std::string summary_;
};

// Readers of the simulator's JSON report: a field of the report or of one of
// its image objects.
long ReportNumber(const std::string& json, const std::string& key, long missing = -1);
std::string ReportString(const std::string& json, const std::string& key);
bool ReportFlag(const std::string& json, const std::string& key);  // true only for a true boolean
// The JSON object of the image with this kind ("app", "settings", ...), or "".
std::string ReportImage(const std::string& json, const std::string& kind);
// The identification requests the appliance saw, or nothing when the report has none.
std::optional<std::vector<std::string>> ReportRequests(const std::string& json);

}  // namespace faults
