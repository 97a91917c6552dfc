#include "listen_address.h"

#include <charconv>

namespace sim {
namespace {

bool ParsePort(const std::string& text, int& port) {
    if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    if (value > 65535) return false;
    port = value;
    return true;
}

bool IsIpv4(const std::string& text) {
    int parts = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t dot = text.find('.', start);
        if (dot == std::string::npos) dot = text.size();
        const std::string part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos) return false;
        int value = 0;
        std::from_chars(part.data(), part.data() + part.size(), value);
        if (value > 255) return false;
        ++parts;
        start = dot + 1;
    }
    return parts == 4;
}

bool LooksIpv6(const std::string& text) {
    return text.find(':') != std::string::npos && text.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos;
}

}  // namespace

bool ParseListenAddress(const std::string& text, ListenAddress& address, std::string& error) {
    address = ListenAddress{};
    const std::string forms = " (HOST:PORT, :PORT or PORT)";
    std::string host, port;
    if (text.empty()) {
        error = "--listen needs a port" + forms;
        return false;
    }
    if (text[0] == '[') {
        const auto close = text.find(']');
        if (close == std::string::npos || (close + 1 < text.size() && text[close + 1] != ':')) {
            error = "--listen: an IPv6 address is written [ADDRESS]:PORT, not " + text;
            return false;
        }
        host = text.substr(1, close - 1);
        if (close + 1 == text.size()) {
            error = "--listen needs a port: " + text + forms;
            return false;
        }
        port = text.substr(close + 2);
        if (!LooksIpv6(host)) {
            error = "--listen: not an IPv6 address: " + host;
            return false;
        }
        address.ipv6 = true;
    } else if (text.find_first_not_of("0123456789") == std::string::npos) {
        port = text;
    } else {
        const auto colon = text.rfind(':');
        if (colon == std::string::npos) {
            error = "--listen needs a port: " + text + forms;
            return false;
        }
        host = text.substr(0, colon);
        port = text.substr(colon + 1);
        if (host.find(':') != std::string::npos) {
            error = "--listen: an IPv6 address is written [ADDRESS]:PORT, not " + text;
            return false;
        }
    }
    if (port.empty()) {
        error = "--listen needs a port: " + text + forms;
        return false;
    }
    if (!ParsePort(port, address.port)) {
        error = "--listen: not a port (0 to 65535): " + port;
        return false;
    }
    if (host.empty() || host == "localhost") host = "127.0.0.1";
    if (!address.ipv6 && !IsIpv4(host)) {
        error = "--listen: " + host +
                " is not an address; names are not looked up: give 127.0.0.1 (this machine only), or the "
                "address to listen on, e.g. 0.0.0.0 for every network";
        return false;
    }
    address.host = host;
    return true;
}

std::string FormatListenAddress(const ListenAddress& address, int port) {
    const std::string host = address.ipv6 ? "[" + address.host + "]" : address.host;
    return host + ":" + std::to_string(port);
}

bool IsLoopback(const ListenAddress& address) {
    if (address.ipv6) return address.host == "::1";
    return address.host.rfind("127.", 0) == 0;
}

}  // namespace sim
