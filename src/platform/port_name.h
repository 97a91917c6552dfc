#pragma once
#include <cstddef>

namespace platform {

// What a port's name asks for: a local device (any name without "://"), a
// port server through RFC 2217 (rfc2217://HOST:PORT) or raw TCP
// (socket://HOST:PORT), or nothing usable.
enum class PortScheme { Local, Rfc2217, Socket, Invalid };

struct PortAddress {
    static constexpr std::size_t HostSize = 256;
    PortScheme scheme = PortScheme::Local;
    char host[HostSize] = {};  // a name, an IPv4 address, or an IPv6 address without its brackets
    unsigned port = 0;
};

// Reads `name` into `address`. For Invalid, `reason` (of `size` bytes) says
// what is wrong with it in a few words ("no port after the host").
PortScheme ParsePortName(const char* name, PortAddress& address, char* reason, std::size_t size);

// True when `name` names a port server, valid or not ("scheme://...").
bool IsNetworkPortName(const char* name);

}  // namespace platform
