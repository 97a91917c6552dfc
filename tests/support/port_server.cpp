/*
 * Runs ser2net so that tests can reach pseudo-terminals over TCP on the loopback address. Start
 * writes a configuration with two ports for each pty, one speaking RFC 2217 and one raw, launches
 * the server through process_ and returns once all the ports accept connections. The ports are
 * kept in rfc2217_ and raw_ in the order of the ptys, so one index in Url finds either.
 */
#include "support/port_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <thread>

namespace support {
namespace {

sockaddr_in Loopback(unsigned port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    return address;
}

bool Accepts(unsigned port) {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_in address = Loopback(port);
    const bool connected = connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// The distribution's ser2net (it lives in sbin, often outside a user's PATH).
std::string Ser2netPath() {
    std::string path = getenv("PATH") != nullptr ? getenv("PATH") : "";
    path += ":/usr/sbin:/usr/local/sbin";
    std::size_t at = 0;
    while (at <= path.size()) {
        std::size_t end = path.find(':', at);
        if (end == std::string::npos) end = path.size();
        const std::string candidate = path.substr(at, end - at) + "/ser2net";
        // An empty PATH entry is skipped; it would otherwise turn into /ser2net in the root
        // directory.
        if (end > at && access(candidate.c_str(), X_OK) == 0) return candidate;
        at = end + 1;
    }
    return "ser2net";
}

}  // namespace

// Binding to port 0 lets the kernel choose, and getsockname reads the choice back. The probe is
// closed before the return, so the port is not reserved and a later call may get the same number.
unsigned FreeLoopbackPort() {
    const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    close(probe);
    return ntohs(address.sin_port);
}

Ser2net::Ser2net() = default;

// SIGTERM lets the server end by itself within 5 seconds; after that the destructor of process_
// deals with one that still runs. Without a start both calls return at once.
Ser2net::~Ser2net() {
    if (process_.Running()) process_.Signal(SIGTERM);
    process_.WaitExit(5000);
}

bool Ser2net::Start(const std::string& pty, bool chardelay, const std::string& directory) {
    return Start(std::vector<std::string>{pty}, chardelay, directory);
}

bool Ser2net::Start(const std::vector<std::string>& ptys, bool chardelay, const std::string& directory) {
    const std::string options = chardelay ? "" : "  options:\n    chardelay: false\n";
    const std::string config = directory + "/ser2net.yaml";
    {
        std::ofstream file(config);
        // Two probes may be handed the same free port: each accepter needs its own.
        auto fresh = [this] {
            for (;;) {
                const unsigned port = FreeLoopbackPort();
                if (std::find(raw_.begin(), raw_.end(), port) == raw_.end() &&
                    std::find(rfc2217_.begin(), rfc2217_.end(), port) == rfc2217_.end())
                    return port;
            }
        };
        for (const std::string& pty : ptys) {
            // Stored before the next call of fresh, so that the raw port is checked against this
            // one too.
            rfc2217_.push_back(fresh());
            raw_.push_back(fresh());
            const std::string connector =
                "  connector: serialdev(nouucplock=true)," + pty + ",115200n81,local,nobreak\n";
            file << "connection: &telnet" << raw_.size() << "\n  accepter: telnet(rfc2217),tcp,127.0.0.1,"
                 << rfc2217_.back() << "\n" << connector << options << "connection: &raw" << raw_.size()
                 << "\n  accepter: tcp,127.0.0.1," << raw_.back() << "\n" << connector << options;
        }
        // The file closes at the end of this block, which writes out what is still buffered before
        // ser2net reads it.
        if (!file) return false;
    }
    process_.CaptureErrors = true;
    // -n: the foreground; -c: this file alone; -P: its pid file here; -u: no lock files.
    if (!process_.Start(Ser2netPath(), {"-n", "-d", "-u", "-c", config, "-P", directory + "/ser2net.pid"},
                        directory, {}, true))
        return false;
    // Up to 200 rounds with pauses of 50 ms, about 10 seconds. A round stops at the first port
    // that refuses, and a server that has ended stops the wait early.
    for (int i = 0; i < 200; ++i) {
        bool all = true;
        for (std::size_t at = 0; at < raw_.size() && all; ++at) all = Accepts(rfc2217_[at]) && Accepts(raw_[at]);
        if (all) return true;
        if (!process_.Running()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// Only the scheme "socket" gets the raw port; any other gets the RFC 2217 one. An index beyond the
// ptys given to Start makes at() throw.
std::string Ser2net::Url(const std::string& scheme, std::size_t index) const {
    return scheme + "://127.0.0.1:" + std::to_string(scheme == "socket" ? raw_.at(index) : rfc2217_.at(index));
}

}  // namespace support
