#include "platform/record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace platform {

namespace {

void SayText(const char* text, char* reason, std::size_t size) {
    if (reason != nullptr && size > 0) snprintf(reason, size, "%s", text);
}

void SayWhy(int error, char* reason, std::size_t size) { SayText(strerror(error != 0 ? error : EIO), reason, size); }

ssize_t WriteRetrying(int fd, const char* text, std::size_t length) {
    ssize_t done = -1;
    do {
        done = ::write(fd, text, length);
    } while (done < 0 && errno == EINTR);
    return done;
}

// One write call: a short one (a full disk) is a failure, never continued,
// so the line is whole or known to be cut.
bool WriteOnce(int fd, const char* text, std::size_t length, char* reason, std::size_t size) {
    const ssize_t done = WriteRetrying(fd, text, length);
    if (done == static_cast<ssize_t>(length)) return true;
    SayWhy(done < 0 ? errno : ENOSPC, reason, size);
    return false;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const { return fd_; }
    // Closes now, so that an error of the close is seen: 0 or an errno value.
    int Close() {
        const int fd = fd_;
        fd_ = -1;
        return fd >= 0 && ::close(fd) != 0 ? errno : 0;
    }

private:
    int fd_;
};

// Never waits in the open: a FIFO that nobody reads is refused at once, a
// terminal's open waits for no carrier. The writes then wait for a slow
// reader as any output does.
int OpenForAppending(const char* path, char* reason, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd >= 0) {
        ::fcntl(fd, F_SETFL, O_APPEND);
        return fd;
    }
    const int error = errno;
    struct stat info {};
    if (error == ENXIO && ::stat(path, &info) == 0 && S_ISFIFO(info.st_mode))
        SayText("a FIFO that no program reads", reason, size);
    else
        SayWhy(error, reason, size);
    return -1;
}

// Whether the file `info` describes ends its last line: one an earlier run
// left cut must not have the next line glued to it. A file that cannot be
// read says nothing, and nothing is added.
bool EndsALine(const char* path, const struct stat& info) {
    if (info.st_size == 0) return true;
    Descriptor reader(::open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat same {};
    if (reader.Get() < 0 || ::fstat(reader.Get(), &same) != 0 || same.st_dev != info.st_dev ||
        same.st_ino != info.st_ino)
        return true;
    char last = '\n';
    return ::pread(reader.Get(), &last, 1, info.st_size - 1) != 1 || last == '\n';
}

// Takes back the `written` bytes this descriptor's last write left at the
// end of the file, unless somebody else has written after them.
bool CutBack(int fd, std::size_t written) {
    const off_t end = ::lseek(fd, 0, SEEK_CUR);
    struct stat info {};
    if (end < 0 || ::fstat(fd, &info) != 0 || info.st_size != end) return false;
    return ::ftruncate(fd, end - static_cast<off_t>(written)) == 0;
}

// How long a writer waits its turn: each holds the lock for one line, but
// one that holds it for good (a program stopped mid-write) must not hang a
// run. COMFLASH_RECORD_LOCK_MS, a test setting, shortens it.
constexpr unsigned LockWaitMs = 60000;

unsigned LockWaitLimitMs() {
    const char* text = getenv("COMFLASH_RECORD_LOCK_MS");
    if (text == nullptr || *text == '\0') return LockWaitMs;
    char* end = nullptr;
    const unsigned long value = strtoul(text, &end, 10);
    return *end == '\0' && value <= LockWaitMs ? static_cast<unsigned>(value) : LockWaitMs;
}

// Writers that lock take turns, so a cut is taken back before another line
// follows it. A file system without locks is written all the same; false
// only when another writer kept its lock for the whole wait.
bool TakeTurn(int fd, char* reason, std::size_t size) {
    const unsigned limit = LockWaitLimitMs();
    for (unsigned waited = 0;; waited += 10) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK) return true;
        if (waited >= limit) break;
        ::usleep(10000);
    }
    char cause[120];
    snprintf(cause, sizeof cause, "locked by another program for %u s", (limit + 999) / 1000);
    SayText(cause, reason, size);
    return false;
}

// A regular file holds the record whole or not at all, and on its own line.
bool AppendToRegularFile(int fd, const char* path, const char* text, std::size_t length, char* reason,
                         std::size_t size) {
    if (!TakeTurn(fd, reason, size)) return false;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        SayWhy(errno, reason, size);
        return false;
    }
    std::string line;
    line.reserve(length + 1);
    if (!EndsALine(path, info)) line += '\n';
    line.append(text, length);
    ssize_t done = WriteRetrying(fd, line.data(), line.size());
    int error = done < 0 ? errno : 0;
    if (done > 0 && static_cast<std::size_t>(done) < line.size()) {
        // Cut short: what stops the rest is the cause to give (ENOSPC, EFBIG).
        const std::size_t rest = line.size() - static_cast<std::size_t>(done);
        const ssize_t more = WriteRetrying(fd, line.data() + done, rest);
        if (more > 0) done += more;
        error = more < 0 ? errno : ENOSPC;
        if (static_cast<std::size_t>(done) < line.size() && !CutBack(fd, static_cast<std::size_t>(done))) {
            char cause[200];
            snprintf(cause, sizeof cause, "%s; the cut line could not be taken back", strerror(error));
            SayText(cause, reason, size);
            return false;
        }
    }
    if (done != static_cast<ssize_t>(line.size())) {
        SayWhy(error, reason, size);
        return false;
    }
    if (::fsync(fd) != 0) {
        SayWhy(errno, reason, size);
        return false;
    }
    return true;
}

}  // namespace

bool AppendRecord(const char* path, const char* text, std::size_t length, char* reason, std::size_t size) {
    Descriptor file(OpenForAppending(path, reason, size));
    if (file.Get() < 0) return false;
    struct stat info {};
    if (::fstat(file.Get(), &info) != 0) {
        SayWhy(errno, reason, size);
        return false;
    }
    // Only a file has a disk to flush to and an end to take back; a pipe,
    // FIFO or device has the line once the write returns.
    const bool whole = S_ISREG(info.st_mode) ? AppendToRegularFile(file.Get(), path, text, length, reason, size)
                                             : WriteOnce(file.Get(), text, length, reason, size);
    const int closeError = file.Close();
    if (whole && closeError != 0) {
        SayWhy(closeError, reason, size);
        return false;
    }
    return whole;
}

bool WriteRecordToStandardOutput(const char* text, std::size_t length, char* reason, std::size_t size) {
    return WriteOnce(1, text, length, reason, size);
}

}  // namespace platform
