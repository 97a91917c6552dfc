/*
 * Runs a program for a test and hands back its output and exit status within time limits, once for
 * Windows with an output file and once for Linux with a pipe. Start comes first; ReadLine then
 * gathers output in pending_ and takes lines off it, and RestOfOutput empties what is left there.
 * A positive pid_ means a child whose end has not been recorded. WaitExit records the end by
 * storing status_ and setting pid_ to -1, and since Running is a WaitExit without waiting, it does
 * so too.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>
#if defined(_WIN32)
#include "win32/unix_process.h"
#else
#include <poll.h>
#include <sys/resource.h>
#include <sys/wait.h>
extern char** environ;
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>

#include "support/line_reader.h"

namespace support {

// Defined here because the header only declares wine_unix::Process, and the unique_ptr needs the
// whole type to destroy it.
ChildProcess::ChildProcess() = default;

#if defined(_WIN32)
// Under Wine the children are Linux programs (the simulator); their output
// goes to a file that ReadLine follows.
ChildProcess::~ChildProcess() = default;

bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, const std::vector<std::string>& environment,
                         bool captureOutput) {
    if (!environment.empty() || FileSizeLimit >= 0) return false;  // not needed by the Windows suite
    process_ = std::make_unique<wine_unix::Process>();
    outPath_ = directory + "/child-output-" + std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".txt";
    outRead_ = 0;
    if (!process_->Start(program, args, directory, captureOutput ? outPath_ : "/dev/null", captureOutput && CaptureErrors))
        return false;
    // Not a real process id: any positive value tells WaitExit and Signal that there is a child.
    pid_ = 1;
    return true;
}

// Rereads the whole file and appends what lies beyond outRead_: with 100 bytes taken and 130
// there, the last 30.
bool ChildProcess::ReadMore() {
    const std::string all = wine_unix::ReadWhole(outPath_);
    if (all.size() <= outRead_) return false;
    pending_.append(all, outRead_, std::string::npos);
    outRead_ = all.size();
    return true;
}

bool ChildProcess::ReadLine(std::string& line, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!TakeLine(pending_, line)) {
        if (!process_ || std::chrono::steady_clock::now() >= deadline) return false;
        if (!ReadMore()) {
            // The child may have written between the read above and its end, so one more read
            // comes before giving up.
            if (!Running() && !ReadMore()) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

std::string ChildProcess::RestOfOutput() {
    if (process_) {
        process_->WaitExit(2000);
        ReadMore();
    }
    std::string rest;
    rest.swap(pending_);
    return rest;
}

bool ChildProcess::WaitExit(int waitMs) {
    if (pid_ <= 0) return true;
    if (!process_->WaitExit(waitMs)) return false;
    pid_ = -1;
    status_ = process_->ExitStatus();
    return true;
}

bool ChildProcess::Running() { return !WaitExit(0); }

void ChildProcess::Signal(int signal) {
    if (pid_ > 0) process_->Signal(signal);
}

#else
// SIGKILL cannot be caught or ignored, so the wait without a limit comes to an end. A child
// already reaped by WaitExit is skipped.
ChildProcess::~ChildProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
}

// True means that the fork succeeded, not that the program runs. Later failures show as exit
// statuses: 126 for the directory, 125 for the size limit, 127 for the exec.
bool ChildProcess::Start(const std::string& program, const std::vector<std::string>& args,
                         const std::string& directory, const std::vector<std::string>& environment,
                         bool captureOutput) {
    const int errors =
        ErrorsPath.empty() ? -1 : open(ErrorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (!ErrorsPath.empty() && errors < 0) return false;
    int pipeFds[2] = {-1, -1};
    if (captureOutput && pipe2(pipeFds, O_CLOEXEC) != 0) {
        if (errors >= 0) close(errors);
        return false;
    }
    // Everything the child needs is built before fork: after it, only async-signal-safe calls.
    std::vector<std::string> argStrings{program};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& arg : argStrings) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    // An inherited entry gives way to an extra one of the same name. The '=' is compared too:
    // TERM=dumb replaces TERM=xterm but leaves TERMINFO alone.
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string item = *entry;
        bool replaced = false;
        for (const auto& extra : environment)
            replaced = replaced || item.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced) envStrings.push_back(item);
    }
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& item : envStrings) envp.push_back(item.data());
    envp.push_back(nullptr);
    const int devNull = open("/dev/null", O_RDWR | O_CLOEXEC);

    pid_ = fork();
    if (pid_ == 0) {
        if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
        dup2(devNull, 0);
        dup2(captureOutput ? pipeFds[1] : devNull, 1);
        // The last dup2 onto 2 wins, so ErrorsPath goes before StandardError, and that before
        // CaptureErrors.
        if (captureOutput && CaptureErrors) dup2(pipeFds[1], 2);
        if (StandardError >= 0) dup2(StandardError, 2);
        if (errors >= 0) dup2(errors, 2);
        if (FileSizeLimit >= 0) {
            const rlimit limit{static_cast<rlim_t>(FileSizeLimit), static_cast<rlim_t>(FileSizeLimit)};
            // An ignored signal stays ignored across exec.
            signal(SIGXFSZ, FileSizeSignalDefault ? SIG_DFL : SIG_IGN);
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(125);
        }
        // execve does not search PATH, and a relative program path is taken from the new
        // directory.
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (devNull >= 0) close(devNull);
    if (errors >= 0) close(errors);
    if (captureOutput) {
        // While the parent held this end open, reading would never see the end of the output.
        close(pipeFds[1]);
        out_ = pipeFds[0];
    }
    return pid_ > 0;
}

bool ChildProcess::ReadLine(std::string& line, int waitMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    while (!TakeLine(pending_, line)) {
        // Worked out anew each round, so output that trickles in without a newline cannot stretch
        // the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (out_ < 0 || left.count() <= 0) return false;
        pollfd entry{out_, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(left.count())) <= 0) return false;
        char buffer[512];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) return false;
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
}

std::string ChildProcess::RestOfOutput() {
    std::string rest;
    rest.swap(pending_);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (out_ >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd entry{out_, POLLIN, 0};
        if (poll(&entry, 1, 100) <= 0) {
            // A grandchild can hold the pipe open after the child has ended, so silence from an
            // ended child also finishes the reading.
            if (!Running()) break;
            continue;
        }
        char buffer[512];
        const ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0) break;
        rest.append(buffer, static_cast<std::size_t>(n));
    }
    return rest;
}

bool ChildProcess::WaitExit(int waitMs) {
    if (pid_ <= 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            // An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 137.
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Polling the child's end is the only portable wait with a bound here.
        usleep(5000);
    }
}

bool ChildProcess::Running() { return !WaitExit(0); }

void ChildProcess::Signal(int signal) {
    // The check is essential: pid_ is -1 without a child, and kill with -1 signals every process
    // we may signal.
    if (pid_ > 0) kill(pid_, signal);
}

#endif

}  // namespace support
