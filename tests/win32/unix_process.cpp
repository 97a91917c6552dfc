/*
 * Runs Unix programs from Windows code through a generated shell script. Start writes the script
 * into a fresh control directory, launches it and waits for the pid file; WaitExit then looks for
 * the status file, and Signal uses the recorded pid. The destructor ends a program that is still
 * running before it deletes that directory, since both files live there.
 */
#include "unix_process.h"

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace wine_unix {

namespace {

// A quote inside the text closes the string, adds an escaped quote and opens it again: it's
// becomes 'it'\''s'. Everything else stays literal to the shell.
std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') out += "'\\''";
        else out += c;
    }
    return out + "'";
}

bool Launch(std::string commandLine) {
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        return false;
    // Wine hands out no handles for a Unix program; close any it did give.
    if (info.hThread) CloseHandle(info.hThread);
    if (info.hProcess) CloseHandle(info.hProcess);
    return true;
}

}  // namespace

std::string ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return "";
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool Run(const std::string& commandLine) { return Launch(commandLine); }

Process::~Process() {
    // ended_ starts out true, so an object that was never started skips the kill.
    if (!ended_ && !WaitExit(0)) {
        Signal(9);
        WaitExit(5000);
    }
    if (!control_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(control_, ignored);
    }
}

bool Process::Start(const std::string& program, const std::vector<std::string>& args, const std::string& directory,
                    const std::string& outPath, bool joinErrors) {
    char pattern[] = "/tmp/comflash_proc_XXXXXX";
    if (_mktemp_s(pattern, sizeof pattern) != 0 || !CreateDirectoryA(pattern, nullptr)) return false;
    control_ = pattern;
    std::string command = "cd " + Quoted(directory.empty() ? "/" : directory) + " || exit 126\n" + Quoted(program);
    for (const auto& arg : args) command += " " + Quoted(arg);
    // The output redirection must come before 2>&1, or errors would not follow it to outPath. The
    // & lets the script go on and record $! while the program runs.
    command += " </dev/null >" + Quoted(outPath) + " 2>" + (joinErrors ? "&1" : Quoted(control_ + "/stderr")) + " &\n";
    // Written under another name first: the reader never sees half a number.
    command += "echo $! >" + Quoted(control_ + "/pid.new") + " && mv " + Quoted(control_ + "/pid.new") + " " +
               Quoted(control_ + "/pid") + "\n";
    // $? has to be read straight after wait. The rename keeps WaitExit from taking a half-written
    // 137 for 13.
    command += "wait $!\necho $? >" + Quoted(control_ + "/status.new") + " && mv " + Quoted(control_ + "/status.new") +
               " " + Quoted(control_ + "/status") + "\n";
    {
        // Binary mode keeps the newlines bare; text mode would write CR LF, and the shell would
        // take each CR as part of a word.
        std::ofstream script(control_ + "/run.sh", std::ios::binary);
        script << command;
        if (!script) return false;
    }
    if (!Launch("/bin/sh " + control_ + "/run.sh")) return false;
    ended_ = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::string pid = ReadWhole(control_ + "/pid");
        if (!pid.empty()) {
            pid_ = std::strtol(pid.c_str(), nullptr, 10);
            return pid_ > 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

bool Process::WaitExit(int waitMs) {
    if (ended_) return true;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // The file is read before the deadline is checked, so a wait of 0 still gets one look.
        const std::string status = ReadWhole(control_ + "/status");
        if (!status.empty()) {
            status_ = std::atoi(status.c_str());
            ended_ = true;
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

void Process::Signal(int signal) {
    // kill reads 0 or a negative pid as a whole group of processes, so such a pid must not get
    // through.
    if (ended_ || pid_ <= 0) return;
    Launch("/bin/kill -" + std::to_string(signal) + " " + std::to_string(pid_));
}

}  // namespace wine_unix
