#include "net_socket.h"

#include <winsock2.h>
#include <ws2tcpip.h>

namespace sim::net {
namespace {

std::string ErrorText(int code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, static_cast<DWORD>(code), 0,
                   text, sizeof text, nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
        message.pop_back();
    return message.empty() ? "error " + std::to_string(code) : message + " (error " + std::to_string(code) + ")";
}

SOCKET Native(Socket socket) { return static_cast<SOCKET>(socket); }

}  // namespace

bool Start(std::string& error) {
    WSADATA data{};
    const int status = WSAStartup(MAKEWORD(2, 2), &data);
    if (status != 0) error = "cannot start Winsock: " + ErrorText(status);
    return status == 0;
}

Socket Listen(const std::string& host, int port, int& boundPort, std::string& error) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) {
        error = "not an address: " + ErrorText(WSAGetLastError());
        return kNoSocket;
    }
    const SOCKET fd = socket(found->ai_family, found->ai_socktype, found->ai_protocol);
    if (fd == INVALID_SOCKET) {
        error = ErrorText(WSAGetLastError());
        freeaddrinfo(found);
        return kNoSocket;
    }
    // Without it Windows lets a second program bind a port that is in use.
    const BOOL yes = TRUE;
    setsockopt(fd, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    const bool bound = bind(fd, found->ai_addr, static_cast<int>(found->ai_addrlen)) == 0 && listen(fd, 4) == 0;
    freeaddrinfo(found);
    sockaddr_storage local{};
    int length = sizeof local;
    if (!bound || getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        error = ErrorText(WSAGetLastError());
        closesocket(fd);
        return kNoSocket;
    }
    boundPort = local.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&local)->sin6_port)
                                            : ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port);
    u_long nonBlocking = 1;
    ioctlsocket(fd, FIONBIO, &nonBlocking);
    return static_cast<Socket>(fd);
}

Socket Accept(Socket listener) {
    const SOCKET fd = accept(Native(listener), nullptr, nullptr);
    if (fd == INVALID_SOCKET) return kNoSocket;
    u_long nonBlocking = 1;
    ioctlsocket(fd, FIONBIO, &nonBlocking);
    const BOOL yes = TRUE;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&yes), sizeof yes);
    return static_cast<Socket>(fd);
}

long Send(Socket socket, const std::uint8_t* bytes, std::size_t length) {
    const int n = send(Native(socket), reinterpret_cast<const char*>(bytes), static_cast<int>(length), 0);
    if (n >= 0) return n;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

long Receive(Socket socket, std::uint8_t* bytes, std::size_t capacity) {
    const int n = recv(Native(socket), reinterpret_cast<char*>(bytes), static_cast<int>(capacity), 0);
    if (n > 0) return n;
    if (n == 0) return -1;
    return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

unsigned Wait(Socket socket, bool wantRead, bool wantWrite, std::uint64_t waitUs) {
    WSAPOLLFD entry{};
    entry.fd = Native(socket);
    entry.events = static_cast<SHORT>((wantRead ? POLLRDNORM : 0) | (wantWrite ? POLLWRNORM : 0));
    // Whole milliseconds, rounded up: the line is never faster than its pace.
    const int waitMs = static_cast<int>((waitUs + 999) / 1000);
    if (WSAPoll(&entry, 1, waitMs) <= 0) return 0;
    unsigned ready = 0;
    if (entry.revents & POLLRDNORM) ready |= kReadable;
    if (entry.revents & POLLWRNORM) ready |= kWritable;
    if (entry.revents & (POLLHUP | POLLERR)) ready |= kHangup;
    return ready;
}

void Close(Socket socket) {
    if (socket != kNoSocket) closesocket(Native(socket));
}

}  // namespace sim::net
