// The few socket calls the TCP line needs, one small backend per OS (POSIX, Winsock). Sockets
// are non-blocking; errors are return values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::net {

using Socket = std::intptr_t;
constexpr Socket kNoSocket = -1;

enum Readiness : unsigned { kReadable = 1, kWritable = 2, kHangup = 4 };

// Once per program (Winsock's start-up); false with the reason.
bool Start(std::string& error);
// Binds a numeric address and listens; the port bound goes to boundPort (for port 0).
Socket Listen(const std::string& host, int port, int& boundPort, std::string& error);
// A waiting client, non-blocking with TCP_NODELAY (each packet leaves at once), or kNoSocket.
Socket Accept(Socket listener);
// Bytes sent or received (> 0); 0 when the socket would block; -1 when the peer is gone
// (an orderly end included).
long Send(Socket socket, const std::uint8_t* bytes, std::size_t length);
long Receive(Socket socket, std::uint8_t* bytes, std::size_t capacity);
// Readiness bits after waiting up to waitUs; 0 when the time ran out.
unsigned Wait(Socket socket, bool wantRead, bool wantWrite, std::uint64_t waitUs);
void Close(Socket socket);

}  // namespace sim::net
