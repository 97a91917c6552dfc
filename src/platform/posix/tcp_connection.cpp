// TcpConnection on POSIX sockets, with a pipe to wake its waits.
#include "platform/tcp_connection.h"

#include <errno.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

namespace platform {
namespace {

ConnectProblem ProblemOf(int error) {
    switch (error) {
    case ECONNREFUSED: return ConnectProblem::Refused;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL: return ConnectProblem::Unreachable;
    case ETIMEDOUT: return ConnectProblem::TimedOut;
    default: return ConnectProblem::Failed;
    }
}

class PosixTcpConnection final : public TcpConnection {
public:
    PosixTcpConnection() {
        int ends[2];
        if (pipe2(ends, O_NONBLOCK | O_CLOEXEC) == 0) {
            wakeRead_ = ends[0];
            wakeWrite_ = ends[1];
        }
    }
    ~PosixTcpConnection() override {
        Close();
        if (wakeRead_ >= 0) close(wakeRead_);
        if (wakeWrite_ >= 0) close(wakeWrite_);
    }
    bool Usable() const { return wakeRead_ >= 0; }

    ConnectProblem Connect(const char* host, unsigned port, unsigned limitMs, unsigned long* systemError) override;
    void Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }
    long Send(const std::uint8_t* bytes, std::size_t count) override {
        if (fd_ < 0) return -1;
        for (;;) {
            const ssize_t sent = send(fd_, bytes, count, MSG_NOSIGNAL);
            if (sent >= 0) return static_cast<long>(sent);
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
    long Receive(std::uint8_t* buffer, std::size_t size) override {
        if (fd_ < 0) return -1;
        for (;;) {
            const ssize_t got = recv(fd_, buffer, size, 0);
            if (got > 0) return static_cast<long>(got);
            if (got == 0) return -1;
            if (errno == EINTR) continue;
            return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
        }
    }
    TcpWait Wait(bool readable, bool writable, bool wakeable, int limitMs) override {
        pollfd items[2] = {{wakeable ? wakeRead_ : -1, POLLIN, 0}, {fd_, 0, 0}};
        if (readable) items[1].events |= POLLIN;
        if (writable) items[1].events |= POLLOUT;
        int ready;
        do ready = poll(items, fd_ >= 0 ? 2 : 1, limitMs);
        while (ready < 0 && errno == EINTR);
        if (ready < 0) return TcpWait::Failed;
        if ((items[0].revents & POLLIN) != 0) {
            char drain[64];
            while (read(wakeRead_, drain, sizeof drain) > 0) {
            }
            return TcpWait::Woken;
        }
        if (ready == 0) return TcpWait::TimedOut;
        // A hang-up or error counts as ready: the next receive or send tells.
        return TcpWait::Ready;
    }
    void Wake() override {
        const char one = 1;
        if (wakeWrite_ >= 0) (void)!write(wakeWrite_, &one, 1);
    }

private:
    int fd_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
};

ConnectProblem PosixTcpConnection::Connect(const char* host, unsigned port, unsigned limitMs,
                                           unsigned long* systemError) {
    Close();
    *systemError = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host, service, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        *systemError = static_cast<unsigned long>(resolved);
        return ConnectProblem::NameNotFound;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    ConnectProblem problem = ConnectProblem::Failed;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        const int fd = socket(address->ai_family, address->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                              address->ai_protocol);
        if (fd < 0) continue;
        int error = 0;
        if (connect(fd, address->ai_addr, address->ai_addrlen) != 0) {
            error = errno;
            if (error == EINPROGRESS) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                pollfd item{fd, POLLOUT, 0};
                int ready;
                do ready = poll(&item, 1, left.count() > 0 ? static_cast<int>(left.count()) : 0);
                while (ready < 0 && errno == EINTR);
                socklen_t length = sizeof error;
                if (ready == 0) error = ETIMEDOUT;
                else if (ready < 0 || getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
            }
        }
        if (error == 0) {
            const int on = 1;
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            fd_ = fd;
            freeaddrinfo(found);
            return ConnectProblem::None;
        }
        close(fd);
        *systemError = static_cast<unsigned long>(error);
        problem = ProblemOf(error);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    freeaddrinfo(found);
    return problem;
}

}  // namespace

std::unique_ptr<TcpConnection> CreateTcpConnection() {
    auto connection = std::make_unique<PosixTcpConnection>();
    if (!connection->Usable()) return nullptr;
    return connection;
}

}  // namespace platform
