/*
 * Carries out the simulator's OS requests with the Windows C runtime and the multimedia timer.
 * Paths are examined with _stat64 before anything is opened or reported, and failures come back as
 * errno texts. The functions share no data.
 */
#include "sim_platform.h"

#include <direct.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <timeapi.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace sim {

// The runtime resets a signal to its default action before calling the handler, so each
// registration serves one delivery unless it is made again.
void InstallStopSignals(void (*handler)(int)) {
    std::signal(SIGINT, handler);
    std::signal(SIGTERM, handler);
    std::signal(SIGBREAK, handler);
}

// The system's clock interrupt comes every 15.625 ms by default; 1 ms for the program's
// lifetime (Windows ends the request with the process).
void UseFineTimers() { timeBeginPeriod(1); }

int MakeDirectory(const std::string& path) { return _mkdir(path.c_str()) == 0 ? 0 : errno; }

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::vector<std::uint8_t>& bytes,
                     std::string& error) {
    struct _stat64 info {};
    if (_stat64(path.c_str(), &info) != 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    if ((info.st_mode & _S_IFMT) != _S_IFREG) {
        error = path + " is not a regular file";
        return false;
    }
    if (static_cast<unsigned long long>(info.st_size) > maxBytes) {
        error = path + " is larger than " + std::to_string(maxBytes) + " bytes";
        return false;
    }
    // Binary mode matters: text mode would turn CR LF into LF and stop at a Ctrl+Z byte.
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    bytes.resize(static_cast<std::size_t>(info.st_size));
    // fread runs before the outer resize, which then trims the buffer to the bytes that came.
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    // The stream's error flag must be read before fclose ends the stream.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) error = "cannot read " + path;
    return !failed;
}

bool CheckWritableFile(const std::string& path, std::string& error) {
    // Append mode makes a missing file but leaves the content of an existing one alone.
    std::FILE* file = std::fopen(path.c_str(), "ab");
    if (!file) {
        error = std::strerror(errno);
        return false;
    }
    std::fclose(file);
    return true;
}

bool CheckWritableDirectory(const std::string& path, std::string& error) {
    // An existing folder makes this fail harmlessly; the checks below decide.
    _mkdir(path.c_str());
    struct _stat64 info {};
    int problem = 0;
    if (_stat64(path.c_str(), &info) != 0) problem = errno;
    else if ((info.st_mode & _S_IFMT) != _S_IFDIR) problem = ENOTDIR;
    else if (_access(path.c_str(), 2) != 0) problem = errno;
    if (problem != 0) error = std::strerror(problem);
    return problem == 0;
}

}  // namespace sim
