// TcpConnection on Winsock: an event for arrivals, another to wake the waits.
#include "platform/tcp_connection.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace platform {
namespace {

bool StartWinsock() {
    static std::once_flag once;
    static bool started = false;
    std::call_once(once, [] {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    });
    return started;
}

ConnectProblem ProblemOf(int error) {
    switch (error) {
    case WSAECONNREFUSED: return ConnectProblem::Refused;
    case WSAENETUNREACH:
    case WSAEHOSTUNREACH:
    case WSAENETDOWN:
    case WSAEHOSTDOWN:
    case WSAEADDRNOTAVAIL: return ConnectProblem::Unreachable;
    case WSAETIMEDOUT: return ConnectProblem::TimedOut;
    default: return ConnectProblem::Failed;
    }
}

class WinsockTcpConnection final : public TcpConnection {
public:
    WinsockTcpConnection() {
        if (!StartWinsock()) return;
        arrival_ = WSACreateEvent();
        wake_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    }
    ~WinsockTcpConnection() override {
        Close();
        if (arrival_ != WSA_INVALID_EVENT) WSACloseEvent(arrival_);
        if (wake_ != nullptr) CloseHandle(wake_);
    }
    bool Usable() const { return arrival_ != WSA_INVALID_EVENT && wake_ != nullptr; }

    ConnectProblem Connect(const char* host, unsigned port, unsigned limitMs, unsigned long* systemError) override;
    void Close() override {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        socket_ = INVALID_SOCKET;
    }
    long Send(const std::uint8_t* bytes, std::size_t count) override {
        if (socket_ == INVALID_SOCKET) return -1;
        const int sent = send(socket_, reinterpret_cast<const char*>(bytes), static_cast<int>(count), 0);
        if (sent >= 0) return sent;
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    long Receive(std::uint8_t* buffer, std::size_t size) override {
        if (socket_ == INVALID_SOCKET) return -1;
        const int got = recv(socket_, reinterpret_cast<char*>(buffer), static_cast<int>(size), 0);
        if (got > 0) return got;
        if (got == 0) return -1;
        return WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
    }
    TcpWait Wait(bool readable, bool writable, bool wakeable, int limitMs) override {
        const DWORD limit = limitMs < 0 ? INFINITE : static_cast<DWORD>(limitMs);
        if (writable) {
            // The writer's wait: never woken, never in the way of the arrivals' event.
            if (socket_ == INVALID_SOCKET) return TcpWait::Failed;
            fd_set writes;
            FD_ZERO(&writes);
            FD_SET(socket_, &writes);
            timeval time{static_cast<long>(limit / 1000), static_cast<long>((limit % 1000) * 1000)};
            const int ready = select(0, nullptr, &writes, nullptr, limitMs < 0 ? nullptr : &time);
            return ready < 0 ? TcpWait::Failed : ready == 0 ? TcpWait::TimedOut : TcpWait::Ready;
        }
        HANDLE handles[2];
        DWORD count = 0;
        if (wakeable) handles[count++] = wake_;
        const bool watched = readable && socket_ != INVALID_SOCKET;
        if (watched) handles[count++] = arrival_;
        if (count == 0) {
            Sleep(limit == INFINITE ? 0 : limit);
            return TcpWait::TimedOut;
        }
        const DWORD result = WaitForMultipleObjects(count, handles, FALSE, limit);
        if (result == WAIT_TIMEOUT) return TcpWait::TimedOut;
        if (result >= WAIT_OBJECT_0 + count) return TcpWait::Failed;
        if (wakeable && result == WAIT_OBJECT_0) return TcpWait::Woken;
        WSANETWORKEVENTS events;
        WSAEnumNetworkEvents(socket_, arrival_, &events);  // resets the event; recv sets it again
        return TcpWait::Ready;
    }
    void Wake() override {
        if (wake_ != nullptr) SetEvent(wake_);
    }

private:
    SOCKET socket_ = INVALID_SOCKET;
    WSAEVENT arrival_ = WSA_INVALID_EVENT;
    HANDLE wake_ = nullptr;
};

ConnectProblem WinsockTcpConnection::Connect(const char* host, unsigned port, unsigned limitMs,
                                             unsigned long* systemError) {
    Close();
    *systemError = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    char service[8];
    std::snprintf(service, sizeof service, "%u", port);
    addrinfo* found = nullptr;
    const int resolved = getaddrinfo(host, service, &hints, &found);
    if (resolved != 0 || found == nullptr) {
        *systemError = static_cast<unsigned long>(resolved);
        return ConnectProblem::NameNotFound;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    ConnectProblem problem = ConnectProblem::Failed;
    for (addrinfo* address = found; address != nullptr; address = address->ai_next) {
        SOCKET s = socket(address->ai_family, address->ai_socktype, address->ai_protocol);
        if (s == INVALID_SOCKET) continue;
        u_long nonBlocking = 1;
        ioctlsocket(s, FIONBIO, &nonBlocking);
        int error = 0;
        if (connect(s, address->ai_addr, static_cast<int>(address->ai_addrlen)) != 0) {
            error = WSAGetLastError();
            if (error == WSAEWOULDBLOCK) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                const long ms = left.count() > 0 ? static_cast<long>(left.count()) : 0;
                fd_set writes, failures;
                FD_ZERO(&writes);
                FD_ZERO(&failures);
                FD_SET(s, &writes);
                FD_SET(s, &failures);
                timeval time{ms / 1000, (ms % 1000) * 1000};
                const int ready = select(0, nullptr, &writes, &failures, &time);
                if (ready == 0) {
                    error = WSAETIMEDOUT;
                } else if (ready < 0) {
                    error = WSAGetLastError();
                } else {
                    int length = sizeof error;
                    error = 0;
                    if (getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
                        error = WSAGetLastError();
                }
            }
        }
        if (error == 0) {
            BOOL on = TRUE;
            setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
            WSAEventSelect(s, arrival_, FD_READ | FD_CLOSE);
            socket_ = s;
            freeaddrinfo(found);
            return ConnectProblem::None;
        }
        closesocket(s);
        *systemError = static_cast<unsigned long>(error);
        problem = ProblemOf(error);
        if (std::chrono::steady_clock::now() >= deadline) break;
    }
    freeaddrinfo(found);
    return problem;
}

}  // namespace

std::unique_ptr<TcpConnection> CreateTcpConnection() {
    auto connection = std::make_unique<WinsockTcpConnection>();
    if (!connection->Usable()) return nullptr;
    return connection;
}

}  // namespace platform
