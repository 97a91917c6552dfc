#include "pty_line.h"

#include <cerrno>
#include <ctime>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace sim {

PtyLine::~PtyLine() { Close(); }

bool PtyLine::Open(std::string& error) {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        error = std::string("openpty failed: ") + std::strerror(errno);
        return false;
    }
    termios settings{};
    if (tcgetattr(slave, &settings) == 0) {
        cfmakeraw(&settings);
        cfsetispeed(&settings, B115200);
        cfsetospeed(&settings, B115200);
        tcsetattr(slave, TCSANOW, &settings);
    }
    // The slave is not kept open here: a hang-up on the master then tells that the utility has
    // closed its port, and what the appliance sends meanwhile is dropped as on a real line
    // instead of waiting stale in the slave's buffer for the next open.
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    slaveName_ = name;
    return true;
}

bool PtyLine::MakeLink(const std::string& linkPath, std::string& error) {
    struct stat info{};
    if (lstat(linkPath.c_str(), &info) == 0) {
        if (!S_ISLNK(info.st_mode)) {
            error = linkPath + " exists and is not a symlink";
            return false;
        }
        unlink(linkPath.c_str());
    }
    if (symlink(slaveName_.c_str(), linkPath.c_str()) != 0) {
        error = "cannot make link " + linkPath + ": " + std::strerror(errno);
        return false;
    }
    linkPath_ = linkPath;
    return true;
}

void PtyLine::DropLink() {
    if (linkPath_.empty()) return;
    // Only our own link: another simulator may have been given the name since.
    char target[256] = {};
    const ssize_t length = readlink(linkPath_.c_str(), target, sizeof target - 1);
    if (length > 0 && slaveName_ == std::string(target, static_cast<std::size_t>(length))) unlink(linkPath_.c_str());
    linkPath_.clear();
}

void PtyLine::Close() {
    DropLink();
    if (master_ >= 0) {
        close(master_);
        master_ = -1;
    }
}

bool PtyLine::Held() {
    if (master_ < 0) return false;
    pollfd entry{master_, 0, 0};
    if (poll(&entry, 1, 0) < 0) return true;
    return (entry.revents & POLLHUP) == 0;
}

long PtyLine::Write(const std::uint8_t* bytes, std::size_t length) {
    for (;;) {
        const ssize_t n = write(master_, bytes, length);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN ? 0 : -1;
    }
}

long PtyLine::Read(std::uint8_t* bytes, std::size_t capacity) {
    const ssize_t n = read(master_, bytes, capacity);
    if (n > 0) return static_cast<long>(n);
    return n < 0 && (errno == EAGAIN || errno == EINTR) ? 0 : -1;
}

Line::Ready PtyLine::Wait(bool wantRead, bool wantWrite, std::uint64_t waitUs) {
    // Microsecond wait: a millisecond poll would add up to 1 ms to every paced byte's due time.
    const timespec wait{static_cast<time_t>(waitUs / 1000000u), static_cast<long>(waitUs % 1000000u) * 1000L};
    const short events = static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0));
    pollfd entry{master_, events, 0};
    Ready ready;
    if (ppoll(&entry, 1, &wait, nullptr) <= 0) return ready;
    ready.readable = (entry.revents & POLLIN) != 0;
    ready.hangup = (entry.revents & (POLLHUP | POLLERR)) != 0;
    return ready;
}

}  // namespace sim
