#pragma once
// A Linux program started from a Windows test under Wine (Wine runs a Unix
// executable handed to CreateProcess, but gives no handle for it): a shell
// wrapper records its process id and exit status in files that we poll, and
// /bin/kill delivers signals. Paths given here are Unix paths.
#include <string>
#include <vector>

namespace wine_unix {

class Process {
public:
    Process() = default;
    ~Process();  // kills a program that still runs
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    // Starts `program` with `args` in `directory`; its stdout goes to `outPath`,
    // its stderr there too with joinErrors, else to a file of our own.
    bool Start(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
               const std::string& outPath, bool joinErrors);
    // True when the program has ended within waitMs; then ExitStatus() holds
    // its status (128 + signal when a signal ended it).
    bool WaitExit(int waitMs);
    bool Running() { return !WaitExit(0); }
    void Signal(int signal);
    int ExitStatus() const { return status_; }

private:
    std::string control_;  // our directory: the wrapper, its pid and status files
    long pid_ = -1;
    bool ended_ = true;
    int status_ = -1;
};

// Runs a Unix program to its end (bounded), for a one-off command.
bool Run(const std::string& commandLine);

// The whole file, or "" when it cannot be read.
std::string ReadWhole(const std::string& path);

}  // namespace wine_unix
