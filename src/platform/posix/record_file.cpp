#include "platform/record_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

namespace platform {

namespace {

void SayWhy(int error, char* reason, std::size_t size) {
    if (reason != nullptr && size > 0) snprintf(reason, size, "%s", strerror(error != 0 ? error : EIO));
}

// One write call: a short one (a full disk) is a failure, never continued,
// so the file holds the record whole or the line is known to be cut.
bool WriteOnce(int fd, const char* text, std::size_t length, char* reason, std::size_t size) {
    ssize_t done = -1;
    do {
        done = ::write(fd, text, length);
    } while (done < 0 && errno == EINTR);
    if (done == static_cast<ssize_t>(length)) return true;
    SayWhy(done < 0 ? errno : ENOSPC, reason, size);
    return false;
}

}  // namespace

bool AppendRecord(const char* path, const char* text, std::size_t length, char* reason, std::size_t size) {
    const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        SayWhy(errno, reason, size);
        return false;
    }
    bool whole = WriteOnce(fd, text, length, reason, size);
    if (whole && ::fsync(fd) != 0) {
        SayWhy(errno, reason, size);
        whole = false;
    }
    if (::close(fd) != 0 && whole) {
        SayWhy(errno, reason, size);
        whole = false;
    }
    return whole;
}

bool WriteRecordToStandardOutput(const char* text, std::size_t length, char* reason, std::size_t size) {
    return WriteOnce(1, text, length, reason, size);
}

}  // namespace platform
