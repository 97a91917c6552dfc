// The network comm device against a port server played in the test, on
// 127.0.0.1: a good one (its bytes cut anywhere, 0xFF runs, notifications
// between them) and faulty ones (no answers, refusal, another baud, a
// dropped connection, a peer that stops reading, a flood of commands).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/comm_device.h"
#include "platform/net/telnet_codec.h"
#include "platform/port_factory.h"

namespace {

using namespace platform;
using namespace platform::net;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t I = telnet::Iac;
constexpr int kLimitMs = 20000;  // only a hung device reaches it

// The server's end of the connection, as the behaviours use it.
struct Peer {
    int fd = -1;
    int connection = 0;  // which of the server's connections, from 0
    Bytes received;  // everything the device sent, raw
    bool Send(const Bytes& bytes) {
        std::size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t sent = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (sent <= 0) return false;
            at += static_cast<std::size_t>(sent);
        }
        return true;
    }
    // Reads what comes within `waitMs`; false at the end of the connection.
    bool Take(int waitMs) {
        pollfd item{fd, POLLIN, 0};
        if (poll(&item, 1, waitMs) <= 0) return true;
        std::uint8_t buffer[4096];
        const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
        if (got <= 0) return false;
        received.insert(received.end(), buffer, buffer + got);
        return true;
    }
    // Reads until `bytes` has been received as a sequence.
    bool TakeUntil(const Bytes& bytes) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kLimitMs);
        while (std::chrono::steady_clock::now() < end) {
            if (std::search(received.begin(), received.end(), bytes.begin(), bytes.end()) != received.end())
                return true;
            if (!Take(100)) return false;
        }
        return false;
    }
};

// A server on a free port of 127.0.0.1 that serves one connection with `behaviour`.
class PortServer {
public:
    explicit PortServer(std::function<void(Peer&)> behaviour, int connections = 1) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, behaviour, connections] {
            for (int n = 0; n < connections; ++n) {
                pollfd item{listener_, POLLIN, 0};
                int waited = 0;
                while (!stop_.load() && waited < kLimitMs && poll(&item, 1, 100) == 0) waited += 100;
                if (stop_.load() || waited >= kLimitMs) return;
                if (peer_.fd >= 0) close(peer_.fd);
                peer_.fd = accept(listener_, nullptr, nullptr);
                if (peer_.fd < 0) return;
                peer_.connection = n;
                behaviour(peer_);
            }
            std::lock_guard<std::mutex> guard(doneLock_);
            done_ = true;
        });
    }
    ~PortServer() {
        stop_.store(true);
        Finish();
        if (peer_.fd >= 0) close(peer_.fd);
        close(listener_);
    }
    void Finish() {
        if (thread_.joinable()) thread_.join();
    }
    std::string Url(const char* scheme = "rfc2217") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
    }
    const Bytes& Received() const { return peer_.received; }

private:
    int listener_ = -1;
    unsigned port_ = 0;
    Peer peer_;
    std::thread thread_;
    std::mutex doneLock_;
    bool done_ = false;
    std::atomic<bool> stop_{false};
};

Bytes Answer(std::uint8_t command, const Bytes& value) {
    Bytes bytes = {I, telnet::Sb, telnet::ComPortOption, static_cast<std::uint8_t>(command + comport::ServerOffset)};
    for (std::uint8_t b : value) {
        bytes.push_back(b);
        if (b == I) bytes.push_back(I);
    }
    bytes.insert(bytes.end(), {I, telnet::Se});
    return bytes;
}

const Bytes kTakesOption = {I, telnet::Do, telnet::ComPortOption, I, telnet::Will, telnet::Binary,
                            I, telnet::Do, telnet::Binary};
const Bytes kSettingsAsked = {I, telnet::Sb, 44, comport::SetControl, comport::InboundNoFlow, I, telnet::Se};

// Takes the option and answers the line settings with `baud` and the rest as asked.
void Greet(Peer& peer, std::uint32_t baud = 115200, bool answer = true) {
    peer.TakeUntil({I, telnet::Will, telnet::ComPortOption});
    peer.Send(kTakesOption);
    peer.TakeUntil(kSettingsAsked);
    if (!answer) return;
    Bytes answers = Answer(comport::SetBaudRate, {static_cast<std::uint8_t>(baud >> 24),
                                                  static_cast<std::uint8_t>(baud >> 16),
                                                  static_cast<std::uint8_t>(baud >> 8), static_cast<std::uint8_t>(baud)});
    for (const Bytes& more : {Answer(comport::SetDataSize, {8}), Answer(comport::SetParity, {1}),
                              Answer(comport::SetStopSize, {1}), Answer(comport::SetControl, {1}),
                              Answer(comport::SetControl, {14})})
        answers.insert(answers.end(), more.begin(), more.end());
    peer.Send(answers);
}

// Holds the serving behaviour until the test lets it go.
struct Gate {
    std::atomic<bool> open{false};
    void Wait() {
        for (int i = 0; i < kLimitMs / 10 && !open.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
};

// Reads `count` bytes through the event wait, as the receive thread does; a
// watchdog ends a wait that would otherwise hang the test.
Bytes ReadBytes(CommDevice& device, std::size_t count) {
    auto record = device.CreateTransfer();
    Bytes data;
    std::atomic<bool> done{false};
    std::thread watchdog([&] {
        for (int i = 0; i < kLimitMs / 10 && !done.load(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        done.store(true);
        device.CancelWait();
    });
    device.SetEventMask(EventRxChar);
    std::uint32_t events = 0;
    device.WaitEvent(&events);  // the mask change
    int failures = 0;
    while (data.size() < count && !done.load() && failures < 3) {
        std::uint8_t buffer[CommTransfer::Capacity];
        std::uint32_t got = 0;
        CommStatus status;
        device.ClearErrors(nullptr, &status);
        if (status.cbInQue == 0) {
            if (device.WaitEvent(&events) == 0) ++failures;
            continue;
        }
        if (device.StartRead(*record, buffer, status.cbInQue, &got) != CommIo::Completed) break;
        data.insert(data.end(), buffer, buffer + got);
    }
    done.store(true);
    watchdog.join();
    return data;
}

bool Write(CommDevice& device, CommTransfer& record, const Bytes& bytes) {
    std::uint32_t written = 0;
    CommIo result = device.StartWrite(record, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written);
    for (int i = 0; result == CommIo::Pending && i < 4; ++i) result = device.WaitTransfer(record, 250, &written);
    return result == CommIo::Completed && written == bytes.size();
}

Bytes ImageWithFfRuns() {
    Bytes image(1024);
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7);
    std::fill(image.begin() + 300, image.begin() + 420, 0xff);
    std::fill(image.end() - 200, image.end(), 0xff);
    image[500] = 0x13;  // XOFF, the block request's code
    image[501] = 0x11;
    return image;
}

TEST(NetworkDevice, BytesArriveWholeHoweverTheServerCutsThem) {
    const Bytes image = ImageWithFfRuns();
    Bytes stream;
    for (std::size_t i = 0; i < image.size(); ++i) {
        stream.push_back(image[i]);
        if (image[i] == I) stream.push_back(I);
        // Notifications and negotiation among the bytes never reach the line.
        if (i % 97 == 0) stream.insert(stream.end(), {I, telnet::Sb, 44, 107, 0x33, I, telnet::Se});
        if (i % 131 == 0) stream.insert(stream.end(), {I, telnet::Will, 3, I, 241});
    }
    // Segments of every length from 1 to 23, so every command is cut at every place.
    PortServer server([&](Peer& peer) {
        Greet(peer);
        std::size_t at = 0;
        for (std::size_t length = 1; at < stream.size(); length = length % 23 + 1) {
            const std::size_t end = std::min(stream.size(), at + length);
            peer.Send(Bytes(stream.begin() + static_cast<long>(at), stream.begin() + static_cast<long>(end)));
            at = end;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        peer.TakeUntil(Bytes(image.end() - 8, image.end()));
        peer.Take(200);
    });
    auto device = CreatePortDevice(server.Url().c_str());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Open(0), CommOpenResult::Opened) << static_cast<int>(device->LastOpenFailure().problem);
    EXPECT_EQ(ReadBytes(*device, image.size()), image);

    // The other way, each 0xFF doubled, the packet's bytes in order.
    auto record = device->CreateTransfer();
    EXPECT_TRUE(Write(*device, *record, image));
    server.Finish();
    Bytes escaped(2 * image.size());
    escaped.resize(EscapeIac(image.data(), image.size(), escaped.data()));
    const Bytes& sent = server.Received();
    EXPECT_NE(std::search(sent.begin(), sent.end(), escaped.begin(), escaped.end()), sent.end());
    // The one reply to the unknown option, however often it was offered.
    const Bytes refusal = {I, telnet::Dont, 3};
    std::size_t refusals = 0;
    for (auto at = sent.begin(); (at = std::search(at, sent.end(), refusal.begin(), refusal.end())) != sent.end(); ++at)
        ++refusals;
    EXPECT_EQ(refusals, 1u);
    device->Close();
}

TEST(NetworkDevice, OpenFailsWithTheServersCause) {
    struct Case {
        const char* what;
        std::function<void(Peer&)> behaviour;
        CommOpenProblem problem;
        unsigned long answered;
        int connections;
    };
    const Case cases[] = {
        {"refuses the COM port option",
         [](Peer& peer) {
             peer.TakeUntil({I, telnet::Will, telnet::ComPortOption});
             peer.Send({I, telnet::Dont, telnet::ComPortOption});
             peer.Take(500);
         },
         CommOpenProblem::NotRfc2217, 0, 1},
        {"says nothing (a raw port)", [](Peer& peer) { peer.Take(3000); }, CommOpenProblem::NotRfc2217, 0, 1},
        {"answers another baud", [](Peer& peer) {
             Greet(peer, 9600);
             peer.Take(500);
         },
         CommOpenProblem::PortServerAnswered, 9600, 1},
        {"closes during the settings", [](Peer& peer) {
             peer.TakeUntil({I, telnet::Will, telnet::ComPortOption});
             peer.Send(kTakesOption);
             peer.TakeUntil(kSettingsAsked);
             close(peer.fd);
             peer.fd = -1;
         },
         CommOpenProblem::ServerClosed, 0, 1000},  // every time, until the open's bound
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PortServer server(c.behaviour, c.connections);
        auto device = CreatePortDevice(server.Url().c_str());
        ASSERT_TRUE(device);
        EXPECT_EQ(device->Open(0), CommOpenResult::Failed);
        const CommOpenFailure& failure = device->LastOpenFailure();
        EXPECT_EQ(failure.problem, c.problem);
        EXPECT_STREQ(failure.device, server.Url().c_str());
        if (c.problem == CommOpenProblem::PortServerAnswered) {
            EXPECT_EQ(failure.systemError, c.answered);
            EXPECT_EQ(failure.nameLimit, 0u);  // the baud rate
        }
        EXPECT_FALSE(device->IsOpen());
    }
}

// ser2net still closing the last connection to its device takes the next
// and drops it with a line of text: the open connects again, and that text
// never reaches the run.
TEST(NetworkDevice, AConnectionDroppedAtOnceIsMadeAgain) {
    for (const char* scheme : {"rfc2217", "socket"}) {
        SCOPED_TRACE(scheme);
        const bool telnet = std::string(scheme) == "rfc2217";
        PortServer server(
            [&](Peer& peer) {
                if (peer.connection == 0) {
                    const std::string busy = "Port's device already in use\r\n";
                    peer.Send(Bytes(busy.begin(), busy.end()));
                    close(peer.fd);
                    peer.fd = -1;
                    return;
                }
                if (telnet) Greet(peer);
                peer.Send({0x15, 0x01});
                peer.Take(500);
            },
            2);
        auto device = CreatePortDevice(server.Url(scheme).c_str());
        ASSERT_TRUE(device);
        ASSERT_EQ(device->Open(0), CommOpenResult::Opened);
        EXPECT_EQ(ReadBytes(*device, 2), (Bytes{0x15, 0x01}));
        device->Close();
    }
}

TEST(NetworkDevice, NothingListeningIsARefusedConnection) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string url = "socket://127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    close(probe);  // bound but never listening: the port is free and refuses
    auto device = CreatePortDevice(url.c_str());
    ASSERT_TRUE(device);
    EXPECT_EQ(device->Open(0), CommOpenResult::Failed);
    EXPECT_EQ(device->LastOpenFailure().problem, CommOpenProblem::ConnectionRefused);
}

TEST(NetworkDevice, AServerThatNeverAnswersIsUsedAnyway) {
    Gate gate;
    PortServer server([&](Peer& peer) {
        Greet(peer, 115200, false);
        gate.Wait();
        peer.Send({0x15, I, I});
    });
    auto device = CreatePortDevice(server.Url().c_str());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Open(0), CommOpenResult::Opened);
    CommLineSettings lines;
    lines.BaudRate = 115200;
    lines.fDtrControl = DtrControlEnable;
    lines.fRtsControl = RtsControlEnable;
    EXPECT_EQ(device->SetLineSettings(lines), 1);
    EXPECT_EQ(device->Purge(PurgeRxClear | PurgeTxClear), 1);
    gate.open = true;
    EXPECT_EQ(ReadBytes(*device, 2), (Bytes{0x15, 0xff}));
}

TEST(NetworkDevice, ALostConnectionFailsLikeAPulledCable) {
    Gate gate;
    PortServer server([&](Peer& peer) {
        Greet(peer);
        gate.Wait();
        peer.Send({0x42});
        shutdown(peer.fd, SHUT_RDWR);
    });
    auto device = CreatePortDevice(server.Url().c_str());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Open(0), CommOpenResult::Opened);
    gate.open = true;
    // What came before the end is still read; then the waits and writes fail.
    EXPECT_EQ(ReadBytes(*device, 2), Bytes{0x42});
    server.Finish();
    std::uint32_t events = 0;
    int result = device->WaitEvent(&events);
    if (result == 1 && events == 0) result = device->WaitEvent(&events);  // the watchdog's wake-up
    EXPECT_EQ(result, 0);
    auto record = device->CreateTransfer();
    EXPECT_FALSE(Write(*device, *record, Bytes(64, 0x13)));
}

TEST(NetworkDevice, APeerThatStopsReadingLeavesAWriteUnfinishedNotHung) {
    Gate gate;
    PortServer server([&](Peer& peer) {
        Greet(peer);
        gate.Wait();  // reads nothing more
    });
    auto device = CreatePortDevice(server.Url("rfc2217").c_str());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Open(0), CommOpenResult::Opened);
    auto record = device->CreateTransfer();
    const Bytes packet(CommTransfer::Capacity, 0xff);
    bool unfinished = false;
    // The kernel's buffers fill, then a write stays pending past its limit.
    for (int i = 0; i < 100000 && !unfinished; ++i) unfinished = !Write(*device, *record, packet);
    EXPECT_TRUE(unfinished);
    gate.open = true;
    device->Close();
}

TEST(NetworkDevice, AFloodOfCommandsGetsNoFloodOfReplies) {
    Gate gate;
    PortServer server([&](Peer& peer) {
        Greet(peer);
        Bytes flood;
        for (int i = 0; i < 20000; ++i) {
            const auto option = static_cast<std::uint8_t>(i % 256);
            flood.insert(flood.end(), {I, telnet::Do, option, I, telnet::Will, option, I, telnet::Sb, 44, 107,
                                       0x10, I, telnet::Se});
        }
        flood.push_back(0x5a);
        peer.Send(flood);
        gate.Wait();
    });
    auto device = CreatePortDevice(server.Url().c_str());
    ASSERT_TRUE(device);
    ASSERT_EQ(device->Open(0), CommOpenResult::Opened);
    EXPECT_EQ(ReadBytes(*device, 1), Bytes{0x5a});
    gate.open = true;
    server.Finish();
    // At most one reply an option each way, whatever was asked how often.
    EXPECT_LT(server.Received().size(), 2u * 256u * 3u + 200u);
}

}  // namespace
