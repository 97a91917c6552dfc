// Where comflash-sim listens: HOST:PORT, :PORT or PORT (HOST then 127.0.0.1).
#pragma once

#include <string>

namespace sim {

struct ListenAddress {
    std::string host = "127.0.0.1";  // a numeric address; IPv6 without its brackets
    int port = -1;                   // 0: a free one, chosen when listening
    bool ipv6 = false;
};

// HOST is "localhost" (127.0.0.1), an IPv4 address or [an IPv6 address]: names are not
// looked up, so listening beyond this machine is only ever what an address given says.
// False with the reason in `error`.
bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error);

// "127.0.0.1:5000", "[::1]:5000".
std::string FormatListenAddress(const ListenAddress& address, int port);

// 127.0.0.0/8 or ::1.
bool IsLoopback(const ListenAddress& address);

}  // namespace sim
