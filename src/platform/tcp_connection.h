#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace platform {

// Why a connection could not be made.
enum class ConnectProblem : std::uint8_t { None, NameNotFound, Refused, Unreachable, TimedOut, Failed };

// What a wait ended on.
enum class TcpWait : std::uint8_t { Ready, Woken, TimedOut, Failed };

// One outgoing TCP connection, non-blocking, with TCP_NODELAY: the small
// socket interface an OS backend serves. Receive and the waits may run on
// one thread while Send runs on another; Wake may be called from any thread.
class TcpConnection {
public:
    virtual ~TcpConnection() = default;
    // Resolves `host` and connects to `port` within `limitMs`. On failure,
    // *systemError holds the system's code (0 when there is none).
    virtual ConnectProblem Connect(const char* host, unsigned port, unsigned limitMs, unsigned long* systemError) = 0;
    virtual void Close() = 0;
    // One send of what the system takes now: the count sent (0 when it has
    // no room), or -1 when the connection is gone.
    virtual long Send(const std::uint8_t* bytes, std::size_t count) = 0;
    // What has arrived, up to `size` bytes: the count, 0 when nothing waits,
    // or -1 when the peer closed the connection or it failed.
    virtual long Receive(std::uint8_t* buffer, std::size_t size) = 0;
    // Waits until bytes (or the end) can be received (when `readable`), the
    // connection takes more (when `writable`), Wake is called (when
    // `wakeable`), or `limitMs` pass (-1: no limit).
    virtual TcpWait Wait(bool readable, bool writable, bool wakeable, int limitMs) = 0;
    // Ends the wakeable Wait in progress, or the next one, at once.
    virtual void Wake() = 0;
};

// The OS backend's connection; nullptr when it cannot be made.
std::unique_ptr<TcpConnection> CreateTcpConnection();

}  // namespace platform
