// A program started by a test, with bounded waits: on Linux a forked child, on
// Windows (under Wine) a Linux program behind a shell wrapper.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

namespace wine_unix {
class Process;
}

namespace support {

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
    // Set before Start (Linux): the descriptor the child's standard error
    // is, -1 for the usual one; the caller keeps it and closes it.
    int StandardError = -1;
    // With FileSizeLimit: SIGXFSZ keeps its default (ending the process), as
    // under a shell's `ulimit -f`, so that only the program's own handling
    // stands between a write past the limit and its end.
    bool FileSizeSignalDefault = false;
    // Set before Start (Linux): standard error goes to this file, made anew.
    std::string ErrorsPath;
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

}  // namespace support
