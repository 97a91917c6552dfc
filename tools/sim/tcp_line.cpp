/*
 * Serves the appliance's line to one TCP client at a time. Listen opens the port, and Wait, called
 * repeatedly, accepts a client when none is held and sends what is left over. Write and Read move
 * the data, passing it through the RFC 2217 codec when that is on. Outgoing bytes, Telnet replies
 * included, share one pending buffer, so they leave in order.
 */
#include "tcp_line.h"

#include <algorithm>
#include <cstring>

namespace sim {

TcpLine::TcpLine(bool rfc2217) : rfc2217_(rfc2217) { replies_.reserve(pending_.size()); }

TcpLine::~TcpLine() { Close(); }

bool TcpLine::Listen(const ListenAddress& address, std::string& error) {
    int bound = 0;
    std::string why;
    if (!net::Start(why)) {
        error = why;
        return false;
    }
    listener_ = net::Listen(address.host, address.port, bound, why);
    if (listener_ == net::kNoSocket) {
        error = "cannot listen on " + FormatListenAddress(address, address.port) + ": " + why;
        return false;
    }
    address_ = FormatListenAddress(address, bound);
    return true;
}

void TcpLine::TakeClient() {
    client_ = net::Accept(listener_);
    if (client_ == net::kNoSocket) return;
    ++connections_;
    // Bytes meant for the previous client must not reach this one.
    pendingStart_ = pendingEnd_ = 0;
    if (rfc2217_) {
        replies_.clear();
        codec_.Start(replies_);
        Queue(replies_.data(), replies_.size());
        Flush();
    }
}

void TcpLine::DropClient() {
    net::Close(client_);
    client_ = net::kNoSocket;
    pendingStart_ = pendingEnd_ = 0;
}

// Makes room by moving unsent bytes to the front when the end is reached. With start 6000, end
// 16000 and 1000 new bytes, 10000 bytes move and the new end is 11000.
void TcpLine::Queue(const std::uint8_t* bytes, std::size_t length) {
    if (pendingStart_ == pendingEnd_) pendingStart_ = pendingEnd_ = 0;
    if (pendingEnd_ + length > pending_.size() && pendingStart_ > 0) {
        std::memmove(pending_.data(), pending_.data() + pendingStart_, pendingEnd_ - pendingStart_);
        pendingEnd_ -= pendingStart_;
        pendingStart_ = 0;
    }
    const std::size_t room = pending_.size() - pendingEnd_;
    length = std::min(length, room);
    std::memcpy(pending_.data() + pendingEnd_, bytes, length);
    pendingEnd_ += length;
}

// Also returns true after dropping a client that failed, since nothing is pending then; callers
// must check client_ again.
bool TcpLine::Flush() {
    while (pendingStart_ < pendingEnd_ && client_ != net::kNoSocket) {
        const long n = net::Send(client_, pending_.data() + pendingStart_, pendingEnd_ - pendingStart_);
        if (n == 0) return false;
        if (n < 0) {
            DropClient();
            return true;
        }
        pendingStart_ += static_cast<std::size_t>(n);
    }
    return true;
}

long TcpLine::Write(const std::uint8_t* bytes, std::size_t length) {
    if (client_ == net::kNoSocket) return -1;
    // Older bytes go first. 0 tells the caller that nothing was taken and to try again.
    if (!Flush()) return 0;
    if (client_ == net::kNoSocket) return -1;
    // Taken whole, escaped, into what is pending: a packet leaves in one send.
    std::uint8_t escaped[2 * 512];
    // At most 512 bytes are taken, so the escaped form fits even if every byte doubles. The result
    // counts unescaped bytes.
    length = std::min<std::size_t>(length, 512);
    const std::size_t n = rfc2217_ ? Rfc2217Server::Escape(bytes, length, escaped) : length;
    Queue(rfc2217_ ? escaped : bytes, n);
    Flush();
    return static_cast<long>(length);
}

long TcpLine::Read(std::uint8_t* bytes, std::size_t capacity) {
    if (client_ == net::kNoSocket) return -1;
    // Reading no more than capacity relies on decoding never giving more bytes than it takes in.
    const long n = net::Receive(client_, received_.data(), std::min(capacity, received_.size()));
    if (n <= 0) {
        if (n < 0) DropClient();
        return n;
    }
    if (!rfc2217_) {
        std::memcpy(bytes, received_.data(), static_cast<std::size_t>(n));
        return n;
    }
    replies_.clear();
    const std::size_t data = codec_.Receive(received_.data(), static_cast<std::size_t>(n), bytes, replies_);
    if (!replies_.empty()) {
        Queue(replies_.data(), replies_.size());
        Flush();
    }
    // This can be 0 with the client still there, when only Telnet commands came.
    return static_cast<long>(data);
}

Line::Ready TcpLine::Wait(bool wantRead, bool wantWrite, std::uint64_t waitUs) {
    Ready ready;
    if (client_ == net::kNoSocket) {
        if (listener_ != net::kNoSocket && (net::Wait(listener_, true, false, waitUs) & net::kReadable)) TakeClient();
        return ready;
    }
    const bool pending = pendingStart_ < pendingEnd_;
    const unsigned state = net::Wait(client_, wantRead, wantWrite || pending, waitUs);
    if (pending && (state & net::kWritable)) Flush();
    // A hangup counts as readable, so the caller's next Read meets the end and drops the client.
    ready.readable = wantRead && (state & (net::kReadable | net::kHangup)) != 0;
    ready.hangup = !wantRead && (state & net::kHangup) != 0;
    return ready;
}

// Can run twice, as the destructor calls it again.
void TcpLine::Close() {
    DropClient();
    net::Close(listener_);
    listener_ = net::kNoSocket;
}

}  // namespace sim
