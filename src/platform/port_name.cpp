// Port names: a local device, or a port server as rfc2217:// or socket:// URL.
#include "platform/port_name.h"

#include <cstdio>
#include <cstring>

#include "platform/ascii_case.h"

namespace platform {
namespace {

PortScheme Fail(char* reason, std::size_t size, const char* text) {
    if (size != 0) std::snprintf(reason, size, "%s", text);
    return PortScheme::Invalid;
}

bool NameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool Ipv6Character(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

}  // namespace

bool IsNetworkPortName(const char* name) { return name != nullptr && std::strstr(name, "://") != nullptr; }

PortScheme ParsePortName(const char* name, PortAddress& address, char* reason, std::size_t size) {
    address = PortAddress{};
    if (size != 0) reason[0] = '\0';
    if (name == nullptr || *name == '\0') return Fail(reason, size, "no port name");
    const char* separator = std::strstr(name, "://");
    if (separator == nullptr) return PortScheme::Local;
    const std::size_t schemeLength = static_cast<std::size_t>(separator - name);
    PortScheme scheme = PortScheme::Invalid;
    if (schemeLength == 7 && SameIgnoringAsciiCase(name, "rfc2217", 7)) scheme = PortScheme::Rfc2217;
    else if (schemeLength == 6 && SameIgnoringAsciiCase(name, "socket", 6)) scheme = PortScheme::Socket;
    if (scheme == PortScheme::Invalid)
        return Fail(reason, size, "unknown scheme (rfc2217://HOST:PORT or socket://HOST:PORT)");

    const char* host = separator + 3;
    const char* hostEnd = nullptr;
    const char* rest = nullptr;
    if (*host == '[') {
        const char* close = std::strchr(host, ']');
        if (close == nullptr) return Fail(reason, size, "no ']' after the IPv6 address");
        ++host;
        hostEnd = close;
        for (const char* c = host; c != hostEnd; ++c)
            if (!Ipv6Character(*c)) return Fail(reason, size, "not an IPv6 address between '[' and ']'");
        rest = close + 1;
    } else {
        hostEnd = host;
        while (NameCharacter(*hostEnd)) ++hostEnd;
        rest = hostEnd;
        if (*rest == '@') return Fail(reason, size, "a user name is not taken (HOST:PORT only)");
    }
    if (hostEnd == host) return Fail(reason, size, "no host");
    const std::size_t hostLength = static_cast<std::size_t>(hostEnd - host);
    if (hostLength >= PortAddress::HostSize) return Fail(reason, size, "the host name is too long");
    if (*rest == '\0') return Fail(reason, size, "no port after the host (HOST:PORT)");
    if (*rest != ':') return Fail(reason, size, "a character that no host name has");
    const char* digits = rest + 1;
    unsigned long port = 0;
    const char* c = digits;
    for (; *c >= '0' && *c <= '9'; ++c) {
        port = port * 10 + static_cast<unsigned long>(*c - '0');
        if (port > 65535) return Fail(reason, size, "the port is not 1 to 65535");
    }
    if (c == digits) return Fail(reason, size, "no port after the host (HOST:PORT)");
    if (*c != '\0') return Fail(reason, size, "nothing may follow the port (HOST:PORT)");
    if (port == 0) return Fail(reason, size, "the port is not 1 to 65535");

    std::memcpy(address.host, host, hostLength);
    address.host[hostLength] = '\0';
    address.port = static_cast<unsigned>(port);
    address.scheme = scheme;
    return scheme;
}

}  // namespace platform
