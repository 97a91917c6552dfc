/*
 * Carries out the simulator's OS requests with POSIX calls. The file and folder checks each work
 * on their own and report failure through their result and an error text or errno value. The
 * signal and timer setup changes the state of the process or thread, so it belongs before the work
 * that relies on it.
 */
#include "sim_platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

#include <cerrno>
#include <csignal>
#include <cstring>

namespace sim {

void InstallStopSignals(void (*handler)(int)) {
    struct sigaction action{};
    // No SA_RESTART is set, so a stop signal can end a blocking call early with EINTR.
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // Writing to a closed pipe or socket now fails with EPIPE.
    std::signal(SIGPIPE, SIG_IGN);
}

void UseFineTimers() {
#if defined(__linux__)
    // The default 50 us timer slack would delay each wake-up.
    prctl(PR_SET_TIMERSLACK, 1UL);
#endif
}

int MakeDirectory(const std::string& path) { return ::mkdir(path.c_str(), 0777) == 0 ? 0 : errno; }

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error) {
    // O_NONBLOCK lets a FIFO open at once, and O_NOCTTY keeps a terminal from becoming the
    // controlling one.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    // Asking the open descriptor, not the path, checks the same file that is read below.
    if (::fstat(fd, &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
    } else if (!S_ISREG(info.st_mode)) {
        error = path + " is not a regular file";
    } else if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
    } else {
        bytes.resize(static_cast<std::size_t>(info.st_size));
        std::size_t got = 0;
        while (got < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                error = "cannot read " + path + ": " + std::strerror(errno);
                break;
            }
            if (n == 0) break;  // shrunk meanwhile: what was there
            got += static_cast<std::size_t>(n);
        }
        bytes.resize(got);
    }
    ::close(fd);
    // Success is read from error, so the caller must pass it in empty.
    return error.empty();
}

bool CheckWritableFile(const std::string& path, std::string& error) {
    // Without O_TRUNC an existing file keeps its content.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    close(fd);
    return true;
}

bool CheckWritableDirectory(const std::string& path, std::string& error) {
    // The result is ignored because an existing folder is fine; stat below finds any real problem.
    mkdir(path.c_str(), 0755);
    struct stat info {};
    int problem = 0;
    if (stat(path.c_str(), &info) != 0) problem = errno;
    else if (!S_ISDIR(info.st_mode)) problem = ENOTDIR;
    else if (access(path.c_str(), W_OK | X_OK) != 0) problem = errno;
    if (problem != 0) error = std::strerror(problem);
    return problem == 0;
}

}  // namespace sim
