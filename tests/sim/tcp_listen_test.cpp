// comflash-sim on a TCP port (--listen, --listen-rfc2217), with this test as the client:
// raw bytes, and Telnet with COM-PORT-OPTION as a port server's client speaks it.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/child_process.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
constexpr int kWaitMs = 20000;  // generous: the machine may be loaded; only stops a hung run
// WILL, WONT, DO and DONT are the consecutive values 251 to 254; Client::Take relies on that to
// recognise them with one range test.
constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
constexpr std::uint8_t CPO = 44;

// A file that can't be opened reads as an empty string, so a missing report shows up as a failed
// search in the test.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Returns an empty string on failure. Callers must check for it before building paths, since "" +
// "/app.bin" would point at the root directory.
std::string MakeScratch() {
    char dirTemplate[] = "/tmp/comflash-sim-tcp-XXXXXX";
    return mkdtemp(dirTemplate) ? dirTemplate : "";
}

// The scratch folder holds only these files.
void RemoveScratch(const std::string& dir) {
    // rmdir fails on a folder that still holds something, so a test that makes another file has to
    // add its name here. Names that were never created do no harm: unlink just fails.
    for (const char* name : {"/app.bin", "/report.json"}) unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

// A client of 127.0.0.1:port; in Telnet mode it doubles 0xFF on send, and on receipt keeps
// the server's commands apart from the data.
class Client {
public:
    // A failed connect leaves fd_ at -1, so the test has to ask Connected() before it sends
    // anything.
    Client(int port, bool telnet) : telnet_(telnet) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(fd_);
            fd_ = -1;
        }
    }
    // Leaving the scope disconnects, which the tests use to let the simulator move on to the next
    // client.
    ~Client() { Close(); }
    bool Connected() const { return fd_ >= 0; }
    // May be called more than once: fd_ goes back to -1, so the destructor won't close a
    // descriptor number that has since been reused.
    void Close() {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
    }

    // Sends the bytes untouched, as Telnet commands need. MSG_NOSIGNAL turns a vanished server
    // into a failed assertion; without it SIGPIPE would kill the whole test program.
    void SendRaw(const Bytes& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size())); }
    // For data only: in Telnet mode 01 FF goes out as 01 FF FF. A command sent this way would have
    // its IAC doubled and arrive as data.
    void Send(const Bytes& data) {
        Bytes wire;
        for (std::uint8_t byte : data) {
            wire.push_back(byte);
            if (telnet_ && byte == IAC) wire.push_back(IAC);
        }
        SendRaw(wire);
    }
    // The next `count` data bytes (fewer if the server went quiet or away).
    Bytes Data(std::size_t count) {
        // Each Fill may wait up to kWaitMs, so the limit applies to a silence and not to the whole
        // call. Commands that arrive meanwhile are queued for Commands().
        while (data_.size() < count && Fill()) {}
        Bytes taken(data_.begin(), data_.begin() + static_cast<long>(std::min(count, data_.size())));
        // Bytes beyond count stay queued for the next call.
        data_.erase(data_.begin(), data_.begin() + static_cast<long>(taken.size()));
        return taken;
    }
    // The next `count` commands, each as its bytes from IAC on (IAC IAC in a subnegotiation kept).
    std::vector<Bytes> Commands(std::size_t count) {
        // Shares Fill with Data, so waiting for commands loses no data; only the order between the
        // two kinds is not kept.
        while (commands_.size() < count && Fill()) {}
        std::vector<Bytes> taken(commands_.begin(), commands_.begin() + static_cast<long>(std::min(count, commands_.size())));
        commands_.erase(commands_.begin(), commands_.begin() + static_cast<long>(taken.size()));
        return taken;
    }
    // Something has arrived that was not taken yet, without waiting.
    bool AnythingWaiting() {
        pollfd entry{fd_, POLLIN, 0};
        // Looks at both queues before the socket, since an earlier read may have taken in more
        // than was asked for. The zero timeout makes poll return at once; a connection closed by
        // the server also counts as something waiting.
        return !data_.empty() || !commands_.empty() || poll(&entry, 1, 0) > 0;
    }
    // Counted before any undoubling, and inside commands too, so a test that wants only the data's
    // share sets it to 0 first.
    long wireFfs = 0;  // 0xFF bytes as they came on the wire

private:
    // Returns false on a timeout, an error or a closed connection, which ends the loops in Data
    // and Commands. One read may stop in the middle of a command; Take carries the partial command
    // over to the next.
    bool Fill() {
        pollfd entry{fd_, POLLIN, 0};
        if (poll(&entry, 1, kWaitMs) <= 0) return false;
        std::uint8_t buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        for (ssize_t i = 0; i < n; ++i) Take(buffer[i]);
        return true;
    }
    // Sorts one received byte into data_ or the command being built. An empty command_ means the
    // stream is in plain data.
    void Take(std::uint8_t byte) {
        if (byte == IAC) ++wireFfs;
        if (!telnet_) {
            data_.push_back(byte);
            return;
        }
        // An IAC alone decides nothing yet: it is held in command_ until the next byte tells a
        // command from an escaped 0xFF.
        if (command_.empty()) {
            if (byte == IAC) command_.push_back(byte);
            else data_.push_back(byte);
            return;
        }
        // IAC IAC right at the start is one data byte of 0xFF. Within a subnegotiation command_ is
        // already longer, so a doubled pair there passes by this test and is kept.
        if (command_.size() == 1 && byte == IAC) {
            data_.push_back(IAC);
            command_.clear();
            return;
        }
        command_.push_back(byte);
        // command_ holds at least two bytes by now, so reading index 1 is valid. An option command
        // is complete at three bytes, such as IAC WILL 3; other commands except SB are complete at
        // two.
        const bool option = command_[1] >= WILL && command_[1] <= DONT;
        if ((option && command_.size() == 3) || (!option && command_[1] != SB) ||
            (command_[1] == SB && command_.size() >= 4 && command_[command_.size() - 2] == IAC && byte == SE &&
             command_[command_.size() - 3] != IAC)) {
            commands_.push_back(command_);
            command_.clear();
        }
    }

    int fd_ = -1;
    bool telnet_;
    // data_ holds what no caller has taken yet. command_ is the one unfinished command and
    // survives between reads.
    Bytes data_, command_;
    std::vector<Bytes> commands_;
};

// Builds a COM-PORT-OPTION subnegotiation, doubling 0xFF in the value. Sb(1, {00, 01, C2, 00})
// gives FF FA 2C 01 00 01 C2 00 FF F0, the request for 115200 baud. It serves for sending and for
// expected replies alike, since Commands() leaves doubled bytes as they came.
Bytes Sb(std::uint8_t code, Bytes value) {
    Bytes bytes = {IAC, SB, CPO, code};
    for (std::uint8_t byte : value) {
        bytes.push_back(byte);
        if (byte == IAC) bytes.push_back(IAC);
    }
    bytes.insert(bytes.end(), {IAC, SE});
    return bytes;
}

class Sim {
public:
    // Has to succeed before Port or Finish is used. Tests pass port 0 so that the system picks a
    // free one, and the simulator's first output line tells which it was.
    bool Start(const std::vector<std::string>& args, const std::string& dir) {
        if (!child_.Start(COMFLASH_SIM_PATH, args, dir, {}, true)) return false;
        std::string line;
        if (!child_.ReadLine(line, kWaitMs) || line.rfind("listening: 127.0.0.1:", 0) != 0) return false;
        // 21 is the length of the prefix just matched, so only the port is read. atoi gives 0 when
        // there are no digits, which counts as a failed start.
        port_ = std::atoi(line.c_str() + 21);
        return port_ > 0;
    }
    int Port() const { return port_; }
    // Expects the simulator to end by itself. If it doesn't within kWaitMs it gets SIGTERM and the
    // result is -2, which can't pass for the status 0 the tests want. The rest of the output is
    // handed back in both cases, for the failure message.
    int Finish(std::string& rest) {
        const bool ended = child_.WaitExit(kWaitMs);
        if (!ended) child_.Signal(SIGTERM);
        rest = child_.RestOfOutput();
        return ended ? child_.ExitStatus() : -2;
    }

private:
    support::ChildProcess child_;
    int port_ = 0;
};

// The utility's side of one image: answers the asks by its rules (the first ask for a block
// other than 0 after the download request gets block 0) until the ask past the end.
void SendImage(Client& client, const Bytes& image, int& asks) {
    // Returns nothing because the ASSERT macros need a void function; the count goes out through
    // asks.
    client.Send({0x01, 0x11});
    bool renumberPending = true;
    // On a normal return asks is the number of asks answered, without the one past the end. 400
    // leaves room for the largest image here, 257 blocks and one renumbered ask, and stops a
    // simulator that keeps asking.
    for (asks = 0; asks < 400; ++asks) {
        const Bytes ask = client.Data(4);
        ASSERT_EQ(ask.size(), 4u);
        ASSERT_EQ(ask[0], 0x03);
        ASSERT_EQ(ask[1], 0x13);
        // The block number comes high byte first: 00 FF is 255 and 01 00 is 256.
        int block = (ask[2] << 8) | ask[3];
        // Happens once per image: asks 0, 1, 1, 2 are answered with blocks 0, 0, 1, 2. The reply
        // carries the number 0 as well, so the simulator has to go by the reply and not by what it
        // asked.
        if (renumberPending && block != 0) {
            block = 0;
            renumberPending = false;
        }
        // Block 6 of a 768-byte image starts at 6 * 128 = 768, just past the end, and is left
        // unanswered.
        if (block * 128 >= static_cast<int>(image.size())) return;
        // The first byte counts those after it: 0x83 is 131, made up of 0x12, two bytes of block
        // number and 128 of data.
        Bytes reply = {0x83, 0x12, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)};
        // Copies a full 128 bytes, so the image size must be a multiple of 128, as MakeImage makes
        // it.
        reply.insert(reply.end(), image.begin() + block * 128, image.begin() + block * 128 + 128);
        client.Send(reply);
    }
    FAIL() << "the image never ended";
}

// Needs at least 3 blocks: the run below reaches byte 309, and the tail of 200 must not start
// before the image does.
Bytes MakeImage(const std::string& path, int blocks) {
    Bytes image(static_cast<std::size_t>(blocks) * 128);
    // The pattern differs between neighbouring blocks (block 0 starts with 7, block 1 with 135),
    // so a block put one place off shows in the comparison.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 31 + 7);
    // Runs of 0xFF as the erased tail of an image has them, and one amid the data.
    for (std::size_t i = image.size() - 200; i < image.size(); ++i) image[i] = 0xFF;
    for (std::size_t i = 300; i < 310; ++i) image[i] = 0xFF;
    // The stream is a temporary, closed at the end of this statement, so the file is complete
    // before a simulator opens it.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                                static_cast<std::streamsize>(image.size()));
    return image;
}

// Identifies over one connection and sends the image over the next, to show that the simulator
// carries on, with one report for both, when a client goes.
TEST(SimTcp, RawPortTakesAWholeImageAcrossConnections) {
    const std::string dir = MakeScratch();
    ASSERT_FALSE(dir.empty());
    const Bytes image = MakeImage(dir + "/app.bin", 6);
    Sim sim;
    // The idle limit of 60 seconds is longer than kWaitMs, so a simulator that misses the end of
    // the session is caught by Finish instead of idling out. The system id has three 0xFF bytes
    // for the count on the wire.
    ASSERT_TRUE(sim.Start({"--listen=:0", "--baud", "0", "--expect", "app=" + dir + "/app.bin", "--system-id",
                           "02ff04ffff", "--report", dir + "/report.json", "--idle-exit", "60"},
                          dir));
    {
        // The inner scope closes this connection before the second opens; the simulator serves one
        // client at a time.
        Client client(sim.Port(), false);
        ASSERT_TRUE(client.Connected());
        client.Send({0x01, 0x15});
        EXPECT_EQ(client.Data(8), (Bytes{0x07, 0x15, 2, 0, 7, 2, 4, 8}));
        client.Send({0x01, 0x2F});
        EXPECT_EQ(client.Data(7), (Bytes{0x06, 0x2F, 0x02, 0xFF, 0x04, 0xFF, 0xFF}));
        EXPECT_EQ(client.wireFfs, 3);  // raw: as they are
    }
    {
        Client client(sim.Port(), false);
        ASSERT_TRUE(client.Connected());
        int asks = 0;
        SendImage(client, image, asks);
        EXPECT_EQ(asks, 7);  // 0, 1 renumbered, 1 to 5; the ask for 6, past the end, ended it
        // Two reboot requests end the run, two being the default number; closing the connection
        // alone does not.
        client.Send({0x01, 0x14});
        client.Send({0x01, 0x14});
    }
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0) << summary;
    EXPECT_NE(summary.find("matches expected"), std::string::npos) << summary;
    const std::string report = ReadFile(dir + "/report.json");
    EXPECT_NE(report.find("\"matches_expected\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"reboots\": 2"), std::string::npos) << report;
    EXPECT_NE(report.find("\"unexpected_bytes\": 0"), std::string::npos) << report;
    EXPECT_NE(report.find("\"line\": {\"type\": \"tcp\", \"address\": \"127.0.0.1:" + std::to_string(sim.Port()) +
                          "\", \"connections\": 2}"),
              std::string::npos)
        << report;
    RemoveScratch(dir);
}

TEST(SimTcp, Rfc2217NegotiatesAcknowledgesRecordsAndDoublesFfBothWays) {
    const std::string dir = MakeScratch();
    ASSERT_FALSE(dir.empty());
    // 257 blocks: the ask for block 255 (03 13 00 FF) carries an 0xFF of its own.
    const Bytes image = MakeImage(dir + "/app.bin", 257);
    Sim sim;
    ASSERT_TRUE(sim.Start({"--listen-rfc2217=127.0.0.1:0", "--baud", "0", "--expect", "app=" + dir + "/app.bin",
                           "--system-id", "02ff04ffff", "--report", dir + "/report.json", "--idle-exit", "60"},
                          dir));
    Client client(sim.Port(), true);
    ASSERT_TRUE(client.Connected());
    // The server speaks first. Its four opening commands are taken here so that the next Commands
    // call sees only what the client's answer brings.
    EXPECT_EQ(client.Commands(4), (std::vector<Bytes>{{IAC, WILL, 3}, {IAC, WILL, 0}, {IAC, DO, 0}, {IAC, DO, CPO}}));
    // Agreeing to what the server proposed must bring no further reply, or the two sides could go
    // on acknowledging each other. Only option 24, which the server never offered, gets an answer.
    client.SendRaw({IAC, DO, 3, IAC, DO, 0, IAC, WILL, 0, IAC, WILL, CPO, IAC, WILL, 24});
    EXPECT_EQ(client.Commands(1), (std::vector<Bytes>{{IAC, DONT, 24}}));  // what it does not speak, refused

    // The settings a flasher asks, each acknowledged with its code + 100, then the modem lines.
    const std::vector<std::pair<std::uint8_t, Bytes>> settings = {
        {1, {0x00, 0x01, 0xC2, 0x00}}, {2, {8}}, {3, {1}}, {4, {1}}, {5, {1}}, {5, {14}},
        {5, {9}}, {5, {12}}, {5, {8}}, {5, {11}}, {5, {9}}, {5, {8}}, {12, {3}}};
    // All requests go out before any reply is read, so the loop below also checks that the
    // acknowledgements keep their order.
    for (const auto& [code, value] : settings) client.SendRaw(Sb(code, value));
    for (const auto& [code, value] : settings)
        EXPECT_EQ(client.Commands(1), (std::vector<Bytes>{Sb(static_cast<std::uint8_t>(code + 100), value)}));
    client.SendRaw(Sb(1, {0, 0, 0, 0}));  // a question: the baud as set
    EXPECT_EQ(client.Commands(1), (std::vector<Bytes>{Sb(101, {0x00, 0x01, 0xC2, 0x00})}));

    // Drops the 0xFF bytes counted during negotiation.
    client.wireFfs = 0;
    client.Send({0x01, 0x2F});
    EXPECT_EQ(client.Data(7), (Bytes{0x06, 0x2F, 0x02, 0xFF, 0x04, 0xFF, 0xFF}));
    EXPECT_EQ(client.wireFfs, 3 * 2);  // each 0xFF doubled
    int asks = 0;
    SendImage(client, image, asks);
    // One more than the blocks, for the ask for block 1 that was answered with block 0.
    EXPECT_EQ(asks, 257 + 1);
    // Both reboots go in one write followed by an immediate close, so the simulator has to split
    // them and still handle what arrived before the close.
    client.Send({0x01, 0x14, 0x01, 0x14});
    client.Close();
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0) << summary;
    // 257 * 128 = 32896.
    EXPECT_NE(summary.find("image app: 32896 bytes, 257 blocks"), std::string::npos) << summary;
    EXPECT_NE(summary.find("matches expected"), std::string::npos) << summary;
    // The modem lines follow the order of the code 5 values above: 9, 12, 8, 11, 9, 8. Values 1
    // and 14 appear as flow control instead.
    EXPECT_NE(summary.find("line set by the client: 115200 baud, data size 8, parity none, stop size 1, flow control "
                           "none / none; modem lines: DTR off, RTS off, DTR on, RTS on, DTR off, DTR on"),
              std::string::npos)
        << summary;
    const std::string report = ReadFile(dir + "/report.json");
    EXPECT_NE(report.find("\"matches_expected\":true"), std::string::npos) << report;
    EXPECT_NE(report.find("\"padding_not_ff\":0"), std::string::npos) << report;
    EXPECT_NE(report.find("\"unexpected_bytes\": 0"), std::string::npos) << report;
    EXPECT_NE(report.find("\"type\": \"rfc2217\""), std::string::npos) << report;
    EXPECT_NE(report.find("\"baud\": 115200, \"data_size\": 8, \"parity\": \"none\", \"stop_size\": \"1\", "
                          "\"flow_control_out\": \"none\", \"flow_control_in\": \"none\", \"purges\": 1"),
              std::string::npos)
        << report;
    EXPECT_NE(report.find("\"modem_lines\": [\"DTR off\",\"RTS off\",\"DTR on\",\"RTS on\",\"DTR off\",\"DTR on\"], "
                          "\"modem_lines_not_kept\": 0"),
              std::string::npos)
        << report;
    RemoveScratch(dir);
}

// A second client waits in the backlog, unanswered, until the first lets go.
TEST(SimTcp, ServesOneClientAtATime) {
    const std::string dir = MakeScratch();
    ASSERT_FALSE(dir.empty());
    Sim sim;
    ASSERT_TRUE(sim.Start({"--listen=0", "--baud", "0", "--idle-exit", "60"}, dir));
    // The system completes a connection from the listen backlog before the simulator accepts it,
    // so both count as connected though only one is served.
    Client first(sim.Port(), false), second(sim.Port(), false);
    ASSERT_TRUE(first.Connected());
    ASSERT_TRUE(second.Connected());
    second.Send({0x01, 0x15});
    // The second client asked earlier. Once the first has its reply the simulator has been at
    // work, so silence on the second means it is being held back.
    first.Send({0x01, 0x17});
    EXPECT_EQ(first.Data(8), (Bytes{0x07, 0x17, 1, 0, 3, 2, 0, 7}));
    EXPECT_FALSE(second.AnythingWaiting());
    first.Close();
    // The request sent while waiting was kept by the socket and is answered once the first client
    // has gone.
    EXPECT_EQ(second.Data(8), (Bytes{0x07, 0x15, 2, 0, 7, 2, 4, 8}));
    second.Send({0x01, 0x14, 0x01, 0x14});
    second.Close();
    std::string summary;
    EXPECT_EQ(sim.Finish(summary), 0) << summary;
    // In order of service, not of sending: 15 was sent first but answered last.
    EXPECT_NE(summary.find("identification: answered 17 15"), std::string::npos) << summary;
    EXPECT_NE(summary.find("TCP clients on 127.0.0.1:" + std::to_string(sim.Port()) + ": 2"), std::string::npos)
        << summary;
    RemoveScratch(dir);
}

struct RefusedCase {
    const char* name;
    std::vector<std::string> args;  // "@" stands for a port that is in use
    std::string said;               // after "comflash-sim: "
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

const RefusedCase kRefused[] = {
    {"NoValue", {"--listen="}, "--listen needs a port (HOST:PORT, :PORT or PORT) (see --help)"},
    {"NoPort", {"--listen=127.0.0.1"}, "--listen needs a port: 127.0.0.1 (HOST:PORT, :PORT or PORT) (see --help)"},
    {"EmptyPort", {"--listen-rfc2217=127.0.0.1:"},
     "--listen-rfc2217 needs a port: 127.0.0.1: (HOST:PORT, :PORT or PORT) (see --help)"},
    {"PortTooLarge", {"--listen", "127.0.0.1:65536"}, "--listen: not a port (0 to 65535): 65536 (see --help)"},
    {"HostNameNotSaidToBeLocal", {"--listen=appliance.example:5000"},
     "--listen: appliance.example is not an address; names are not looked up: give 127.0.0.1 (this machine only), "
     "or the address to listen on, e.g. 0.0.0.0 for every network (see --help)"},
    {"PortInUse", {"--listen=127.0.0.1:@"}, "cannot listen on 127.0.0.1:@: Address already in use"},
    {"PortInUseRfc2217", {"--listen-rfc2217=@"}, "cannot listen on 127.0.0.1:@: Address already in use"},
    {"TwoLines", {"--listen=0", "--listen-rfc2217=0"}, "--listen and --listen-rfc2217: one line only (see --help)"},
    {"LinkIsForThePty", {"--listen=0", "--link", "/tmp/x"},
     "--link names the pseudo-terminal: not with --listen (see --help)"},
};

class SimTcpRefuses : public ::testing::TestWithParam<RefusedCase> {};

// Opens its listener for every row, though only those with "@" use the port. The simulator has to
// exit by itself with status 2.
TEST_P(SimTcpRefuses, WithStatusTwoAndOneLine) {
    const RefusedCase& c = GetParam();
    // A port in use: this test's own listener on 127.0.0.1.
    const int taken = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 here, so the system picks a free one; getsockname below reads back
    // which.
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string port = std::to_string(ntohs(address.sin_port));
    auto place = [&](std::string text) {
        // Used on the arguments and on the expected message, so both name the same port. Ends
        // because the inserted digits contain no "@".
        for (std::size_t at; (at = text.find('@')) != std::string::npos;) text.replace(at, 1, port);
        return text;
    };
    std::vector<std::string> args;
    for (const auto& arg : c.args) args.push_back(place(arg));
    support::ChildProcess child;
    child.CaptureErrors = true;
    ASSERT_TRUE(child.Start(COMFLASH_SIM_PATH, args, "/tmp", {}, true));
    const std::string said = child.RestOfOutput();
    ASSERT_TRUE(child.WaitExit(kWaitMs));
    EXPECT_EQ(child.ExitStatus(), 2);
    // Compares the whole output, so a second line or a usage text would fail the test.
    EXPECT_EQ(said, "comflash-sim: " + place(c.said) + "\n");
    // Closed only after the simulator has ended; any earlier and the port would be free for it to
    // take.
    close(taken);
}

// Each row runs as a test under its own name, so those names must be unique.
INSTANTIATE_TEST_SUITE_P(Cases, SimTcpRefuses, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedCase>& info) { return std::string(info.param.name); });

}  // namespace
