// The appliance's line as a TCP port: one client at a time, raw bytes or Telnet with
// COM-PORT-OPTION (a port server's RFC 2217 side). Further clients wait in the backlog
// until the one served lets go.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "line.h"
#include "listen_address.h"
#include "net_socket.h"
#include "rfc2217_server.h"

namespace sim {

class TcpLine : public Line {
public:
    explicit TcpLine(bool rfc2217);
    ~TcpLine() override;
    TcpLine(const TcpLine&) = delete;
    TcpLine& operator=(const TcpLine&) = delete;

    bool Listen(const ListenAddress& address, std::string& error);
    // "127.0.0.1:5000", the port really bound.
    const std::string& Address() const { return address_; }

    bool Held() override { return client_ != net::kNoSocket; }
    long Write(const std::uint8_t* bytes, std::size_t length) override;
    long Read(std::uint8_t* bytes, std::size_t capacity) override;
    Ready Wait(bool wantRead, bool wantWrite, std::uint64_t waitUs) override;
    void Close() override;

    bool Rfc2217() const { return rfc2217_; }
    int Connections() const { return connections_; }
    const ClientLineSettings& Settings() const { return codec_.Settings(); }

private:
    void TakeClient();
    void DropClient();
    // Sends what is pending; false while some of it is left.
    bool Flush();
    // Appends to what is pending; what does not fit (a client that does not read) is lost.
    void Queue(const std::uint8_t* bytes, std::size_t length);

    bool rfc2217_;
    net::Socket listener_ = net::kNoSocket;
    net::Socket client_ = net::kNoSocket;
    std::string address_;
    int connections_ = 0;
    Rfc2217Server codec_;
    std::vector<std::uint8_t> replies_;
    std::array<std::uint8_t, 4096> received_{};
    std::array<std::uint8_t, 16384> pending_{};
    std::size_t pendingStart_ = 0, pendingEnd_ = 0;
};

}  // namespace sim
