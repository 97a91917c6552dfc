#include "net_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace sim::net {

bool Start(std::string&) { return true; }

Socket Listen(const std::string& host, int port, int& boundPort, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int status = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (status != 0) {
        error = std::string("not an address: ") + gai_strerror(status);
        return kNoSocket;
    }
    const int fd = socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
    if (fd < 0) {
        error = std::strerror(errno);
        freeaddrinfo(found);
        return kNoSocket;
    }
    // A port left in TIME_WAIT by the last run may be taken again; one in use may not.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    const bool bound = bind(fd, found->ai_addr, found->ai_addrlen) == 0 && listen(fd, 4) == 0;
    freeaddrinfo(found);
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    if (!bound || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = std::strerror(errno);
        close(fd);
        return kNoSocket;
    }
    boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
}

Socket Accept(Socket listener) {
    const int fd = accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) return kNoSocket;
    const int yes = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    return fd;
}

long Send(Socket socket, const std::uint8_t* bytes, std::size_t length) {
    for (;;) {
        const ssize_t n = send(static_cast<int>(socket), bytes, length, MSG_NOSIGNAL);
        if (n >= 0) return static_cast<long>(n);
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

long Receive(Socket socket, std::uint8_t* bytes, std::size_t capacity) {
    for (;;) {
        const ssize_t n = recv(static_cast<int>(socket), bytes, capacity, 0);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return -1;
        if (errno == EINTR) continue;
        return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
    }
}

unsigned Wait(Socket socket, bool wantRead, bool wantWrite, std::uint64_t waitUs) {
    const timespec wait{static_cast<time_t>(waitUs / 1000000u), static_cast<long>(waitUs % 1000000u) * 1000L};
    pollfd entry{static_cast<int>(socket), static_cast<short>((wantRead ? POLLIN : 0) | (wantWrite ? POLLOUT : 0)), 0};
    if (ppoll(&entry, 1, &wait, nullptr) <= 0) return 0;
    unsigned ready = 0;
    if (entry.revents & POLLIN) ready |= kReadable;
    if (entry.revents & POLLOUT) ready |= kWritable;
    if (entry.revents & (POLLHUP | POLLERR)) ready |= kHangup;
    return ready;
}

void Close(Socket socket) {
    if (socket != kNoSocket) close(static_cast<int>(socket));
}

}  // namespace sim::net
