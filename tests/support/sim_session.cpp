/*
 * Runs the simulator as a child process from launch to collected results. Start clears the old
 * report, launches the child and reads its output up to the line that names the pty. Finish waits
 * for the end or forces it, and only then takes the rest of the output and the report file, whose
 * path Start stored.
 */
#include "support/sim_session.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace support {

bool SimSession::Start(const std::string& simPath, const std::vector<std::string>& args, const std::string& directory,
                       int idleExitSeconds, const std::string& reportName) {
    reportPath_ = directory + "/" + reportName;
    // A second simulator in the same folder must not be taken for the first.
    std::error_code ignored;
    std::filesystem::remove(reportPath_, ignored);
    std::vector<std::string> all = {"--report", reportPath_, "--idle-exit", std::to_string(idleExitSeconds)};
#if defined(_WIN32)
    // Wine's COM1 reaches the simulator's pty through this link.
    all.insert(all.end(), {"--link", COMFLASH_WINE_COM1_LINK});
#endif
    all.insert(all.end(), args.begin(), args.end());
    if (!process_.Start(simPath, all, directory, {}, true)) return false;
    std::string line;
    while (process_.ReadLine(line, kStartWaitMs)) {
        // Other lines are skipped; "pty: /dev/pts/4" leaves "/dev/pts/4".
        if (line.rfind("pty: ", 0) == 0) {
            pty_ = line.substr(5);
            return true;
        }
    }
    return false;
}

bool SimSession::Finish(int waitMs) {
    bool byItself = process_.WaitExit(waitMs);
    if (!byItself) {
        process_.Signal(SIGTERM);
        process_.WaitExit(kStartWaitMs);
    }
    summary_ += process_.RestOfOutput();
    report_ = ReadFileText(reportPath_);
    // Stays false when SIGTERM was needed, even if the child then ended in time.
    return byItself;
}

std::string ReadFileText(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return "";
    std::ifstream file(path, std::ios::binary);
    if (!file) return "";
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

}  // namespace support
