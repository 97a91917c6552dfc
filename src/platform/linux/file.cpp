#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/debug_output.h"

namespace platform {

namespace {

FileProblem ProblemOf(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
        return FileProblem::NoSuchFile;
    case EACCES:
    case EPERM:
        return FileProblem::PermissionDenied;
    default:
        return FileProblem::Other;
    }
}

// Opens `path` read-only and takes the exclusive lock; -1 on any failure,
// with errno kept from the failed open and `problem` saying why.
//
// Linux has no share modes. The nearest thing is flock(): a non-blocking
// exclusive lock that fails while another holder (another process, or another
// open of the same file in this one) has it locked. It is advisory only: a
// program that opens the file without flock() is not kept out, and is not
// kept from writing to it while it is read.
int OpenLocked(const char* path, FileProblem& problem) {
    // O_NONBLOCK keeps a FIFO or device that happens to carry an image's name
    // from stalling the open; only regular files are accepted below.
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        problem = ProblemOf(errno);
        return -1;
    }
    struct stat info {};
    problem = FileProblem::None;
    if (::fstat(fd, &info) != 0) problem = FileProblem::Other;
    else if (!S_ISREG(info.st_mode)) problem = FileProblem::NotRegularFile;
    else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) problem = FileProblem::InUse;
    if (problem != FileProblem::None) {
        ::close(fd);
        errno = 0;
        return -1;
    }
    return fd;
}

enum class CaseMatch { None, One, Several };

// Looks for entries of the current directory named `name` without regard to
// case. Image names come from Windows media, where case does not count.
CaseMatch FindIgnoringCase(const char* name, char (&found)[NAME_MAX + 1]) {
    DIR* directory = ::opendir(".");
    if (directory == nullptr) return CaseMatch::None;
    int matches = 0;
    while (const dirent* entry = ::readdir(directory)) {
        if (::strcasecmp(entry->d_name, name) != 0) continue;
        if (++matches == 1) std::snprintf(found, sizeof found, "%s", entry->d_name);
    }
    ::closedir(directory);
    if (matches == 0) return CaseMatch::None;
    return matches == 1 ? CaseMatch::One : CaseMatch::Several;
}

}  // namespace

File::~File() { Close(); }

bool File::Open(const char* name) {
    Close();
    problem_ = FileProblem::NoSuchFile;
    if (name == nullptr || name[0] == '\0') return false;
    int fd = OpenLocked(name, problem_);
    // Only a bare name that is missing outright gets the case-blind retry: a
    // locked or unreadable file stays refused, and a name with a directory
    // part is taken as the caller wrote it.
    if (fd < 0 && errno == ENOENT && std::strchr(name, '/') == nullptr) {
        char found[NAME_MAX + 1] = {};
        switch (FindIgnoringCase(name, found)) {
            case CaseMatch::One:
                fd = OpenLocked(found, problem_);
                break;
            case CaseMatch::Several: {
                char text[PATH_MAX + 96];
                std::snprintf(text, sizeof text, "Several files match %s without regard to case; none opened\n", name);
                DebugOutput(text);
                problem_ = FileProblem::Other;
                break;
            }
            case CaseMatch::None:
                break;
        }
    }
    if (fd < 0) return false;
    handle_ = fd;
    return true;
}

bool File::IsOpen() const { return handle_ >= 0; }

bool File::Size(std::uint64_t& bytes) const {
    struct stat info {};
    if (handle_ < 0 || ::fstat(static_cast<int>(handle_), &info) != 0 || info.st_size < 0) return false;
    bytes = static_cast<std::uint64_t>(info.st_size);
    return true;
}

std::size_t File::Read(void* buffer, std::size_t count) {
    if (handle_ < 0) return 0;
    auto* into = static_cast<unsigned char*>(buffer);
    std::size_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(static_cast<int>(handle_), into + total, count - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += static_cast<std::size_t>(got);
    }
    return total;
}

void File::Close() {
    if (handle_ < 0) return;
    ::close(static_cast<int>(handle_));  // also releases the lock
    handle_ = -1;
}

namespace {

// What stands at `name` when an open of it was refused.
LogRefusal RefusalAt(const char* name, int& error) {
    struct stat info {};
    if (::lstat(name, &info) == 0) {
        if (S_ISLNK(info.st_mode)) return LogRefusal::SymbolicLink;
        if (S_ISDIR(info.st_mode)) {
            error = EISDIR;  // O_EXCL says only that something is there
            return LogRefusal::System;
        }
        if (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode) || S_ISBLK(info.st_mode) || S_ISSOCK(info.st_mode))
            return LogRefusal::NotRegularFile;
    }
    return error == ELOOP ? LogRefusal::SymbolicLink : LogRefusal::System;
}

}  // namespace

LogOpening OpenLogFile(const char* name, LogCreation creation) {
    LogOpening opening;
    // O_NOFOLLOW refuses a link at the name; O_EXCL refuses anything there,
    // a link included; O_NONBLOCK keeps a FIFO or device from holding the open.
    int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (creation == LogCreation::CreateNew) flags |= O_EXCL;
    const int fd = ::open(name, flags, 0644);
    if (fd < 0) {
        opening.error = errno;
        opening.refusal = RefusalAt(name, opening.error);
        return opening;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        opening.refusal = LogRefusal::NotRegularFile;
        return opening;
    }
    // Blocking from here on: a regular file's writes never wait for a reader.
    ::fcntl(fd, F_SETFL, O_APPEND);
    opening.file = ::fdopen(fd, "ab");
    if (opening.file == nullptr) {
        opening.error = errno;
        opening.refusal = LogRefusal::System;
        ::close(fd);
    }
    return opening;
}

int RemoveFile(const char* name) {
    if (::unlink(name) == 0 || errno == ENOENT) return 0;
    return errno;
}

void FullPathOf(const char* name, char* path, std::size_t size) {
    if (size == 0) return;
    char directory[PATH_MAX];
    const int n = name[0] != '/' && ::getcwd(directory, sizeof directory) != nullptr
                      ? std::snprintf(path, size, "%s/%s", directory, name)
                      : -1;
    if (n < 0 || static_cast<std::size_t>(n) >= size) std::snprintf(path, size, "%s", name);
}

}  // namespace platform
