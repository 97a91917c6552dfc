// Appliances behind a port server: the shipped program's /F run through a
// real ser2net (its own config file, in the foreground, on 127.0.0.1) to
// comflash-sim's pty, over RFC 2217 and over raw TCP, with the server's
// packing delay off and at its default; a station that mixes a network unit
// with a local one; and the names and servers a run cannot use.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"
#include "support/port_server.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it

using support::FreeLoopbackPort;

// ser2net for one pty, in a scratch directory of its own.
struct PortServer {
    ScratchDirectory directory;
    support::Ser2net ser2net;
    unsigned raw = 0;
    bool Start(const std::string& pty, bool chardelay) {
        const bool started = ser2net.Start(pty, chardelay, directory.Path());
        raw = ser2net.RawPort();
        return started;
    }
    std::string Url(const char* scheme) const { return ser2net.Url(scheme); }
};

// Between comflash and the port server: passes bytes both ways and drops
// both connections once `limit` bytes went towards the appliance.
class DroppingRelay {
public:
    DroppingRelay(unsigned target, std::size_t limit) : target_(target), limit_(limit) {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(listener_, 1);
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~DroppingRelay() {
        stop_ = true;
        thread_.join();
        close(listener_);
    }
    unsigned Port() const { return port_; }
    bool Dropped() const { return dropped_; }

private:
    // The run closes and opens its port between phases: each open is a connection of its own.
    void Serve() {
        std::size_t towards = 0;
        while (!stop_ && towards < limit_) {
            pollfd wait{listener_, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0) continue;
            const int client = accept(listener_, nullptr, nullptr);
            if (client < 0) continue;
            const int server = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(static_cast<std::uint16_t>(target_));
            if (connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
                Pass(client, server, towards);
            close(client);
            close(server);
        }
        dropped_ = towards >= limit_;
    }
    void Pass(int client, int server, std::size_t& towards) {
        while (!stop_ && towards < limit_) {
            pollfd items[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
            if (poll(items, 2, 100) <= 0) continue;
            std::uint8_t buffer[512];
            if ((items[0].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t got = recv(client, buffer, std::min(sizeof buffer, limit_ - towards), 0);
                if (got <= 0) return;
                send(server, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
                towards += static_cast<std::size_t>(got);
            }
            if ((items[1].revents & (POLLIN | POLLHUP)) != 0) {
                const ssize_t got = recv(server, buffer, sizeof buffer, 0);
                if (got <= 0) return;
                send(client, buffer, static_cast<std::size_t>(got), MSG_NOSIGNAL);
            }
        }
    }

    unsigned target_;
    std::size_t limit_;
    int listener_ = -1;
    unsigned port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<bool> dropped_{false};
    std::thread thread_;
};

struct Appliance {
    ScratchDirectory images;
    ScratchDirectory reports;
    SimSession sim;
    std::string expected;
    ChildProcess program;

    // An image whose tail is 0xFF, as real images are padded.
    bool Prepare(std::size_t blocks, unsigned seed) {
        auto bytes = MakeImage(blocks * 128, seed);
        std::fill(bytes.end() - 300, bytes.end(), 0xff);
        expected = images / "expected.bin";
        if (!WriteFile(expected, bytes)) return false;
        for (const auto& name : AppImageNames(3))
            if (!WriteFile(images / name, bytes)) return false;
        return sim.Start(COMFLASH_SIM_PATH, {"--baud", "115200", "--expect", "app=" + expected}, reports);
    }
    int Program(const std::vector<std::string>& args, const std::vector<std::string>& environment = {}) {
        program.CaptureErrors = true;
        std::vector<std::string> all = environment;
        all.insert(all.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
        EXPECT_TRUE(program.Start(COMFLASH_BINARY, args, images.Path(), all, true));
        EXPECT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
        return program.ExitStatus();
    }
    void ExpectImageWhole() {
        sim.Finish(10000);
        const std::string image = ReportImage(sim.Report(), "app");
        EXPECT_NE(image.find("\"matches_expected\":true"), std::string::npos) << sim.Report();
        EXPECT_EQ(ReportString(image, "sha256"), ReportString(image, "expected_sha256"));
        EXPECT_EQ(ReadFileText(images / "MfgLog.txt"), "Pass 0\r\n");
    }
};

TEST(PortServerProgram, AWholeUpdateThroughEachAccepterAndPacking) {
    struct Case {
        const char* scheme;
        bool chardelay;
        bool throughVariable;  // COMFLASH_COM1 names the server instead of --port
    };
    const Case cases[] = {
        {"rfc2217", false, false}, {"socket", false, false}, {"rfc2217", true, false},
        {"socket", true, false},   {"rfc2217", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.chardelay ? " chardelay default" : " chardelay false") +
                     (c.throughVariable ? " COMFLASH_COM1" : ""));
        Appliance run;
        ASSERT_TRUE(run.Prepare(200, 7));
        PortServer server;
        ASSERT_TRUE(server.Start(run.sim.Pty(), c.chardelay));
        const std::string url = server.Url(c.scheme);
        const int status = c.throughVariable ? run.Program({"/F", "/D"}, {"COMFLASH_COM1=" + url})
                                             : run.Program({"/F", "/D", "--port=" + url});
        const std::string said = run.program.RestOfOutput();
        EXPECT_EQ(status, 0) << said;
        run.ExpectImageWhole();
    }
}

// One unit behind the port server, one on its own pty: each passes.
TEST(PortServerProgram, AStationMixesNetworkAndLocalPorts) {
    Appliance network;
    ASSERT_TRUE(network.Prepare(120, 3));
    Appliance local;
    ASSERT_TRUE(local.sim.Start(COMFLASH_SIM_PATH, {"--baud", "115200", "--expect", "app=" + network.expected},
                                local.reports));
    PortServer server;
    ASSERT_TRUE(server.Start(network.sim.Pty(), false));
    const std::string url = server.Url("rfc2217");
    const std::string reportPath = network.images / "report.jsonl";
    EXPECT_EQ(network.Program({"/F", "--report=" + reportPath, "--port=" + url, "--port=" + local.sim.Pty()}), 0)
        << network.program.RestOfOutput();
    const std::string report = ReadFileText(reportPath);
    EXPECT_NE(report.find("\"device\":\"" + url + "\""), std::string::npos) << report;
    for (Appliance* unit : {&network, &local}) {
        unit->sim.Finish(10000);
        const std::string image = ReportImage(unit->sim.Report(), "app");
        EXPECT_NE(image.find("\"matches_expected\":true"), std::string::npos) << unit->sim.Report();
    }
}

// Names that do not read are usage errors; servers that cannot serve are a
// port that does not open (exit 1), each with its reason; no appliance hears a byte.
TEST(PortServerProgram, NamesAndServersARunCannotUse) {
    Appliance run;
    ASSERT_TRUE(run.Prepare(8, 1));
    PortServer server;
    ASSERT_TRUE(server.Start(run.sim.Pty(), false));
    const std::string refused = "socket://127.0.0.1:" + std::to_string(FreeLoopbackPort());
    struct Case {
        std::string port;
        int status;
        const char* said;
    };
    const Case cases[] = {
        {"rfc2217://127.0.0.1", 64, "no port after the host"},
        {"rfc2217://127.0.0.1:0", 64, "the port is not 1 to 65535"},
        {"rfc2217://127.0.0.1:65536", 64, "the port is not 1 to 65535"},
        {"socket://:4000", 64, "no host"},
        {"rfc2217://user@127.0.0.1:4000", 64, "a user name is not taken"},
        {"rfc2217://127.0.0.1:4000/dev/ttyS0", 64, "nothing may follow the port"},
        {"telnet://127.0.0.1:4000", 64, "unknown scheme"},
        {"rfc2217://no-such-host.invalid:4000", 1, "the host name is not found"},
        {refused, 1, "the connection is refused"},
        // ser2net's raw accepter: no Telnet there to take the COM port option.
        {server.Url("socket").replace(0, 6, "rfc2217"), 1, "does not speak RFC 2217: use socket://"},
    };
    for (const Case& c : cases) {
        for (const char* mode : {"/F", "--identify"}) {
            SCOPED_TRACE(c.port + " " + mode);
            ChildProcess program;
            program.CaptureErrors = true;
            ASSERT_TRUE(program.Start(COMFLASH_BINARY, {mode, "--port=" + c.port}, run.images.Path(),
                                      {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
            ASSERT_TRUE(program.WaitExit(kRunLimitMs));
            EXPECT_EQ(program.ExitStatus(), c.status);
            const std::string said = program.RestOfOutput();
            // The identification report tells a port that did not open, as for a local one.
            const bool reported = std::string(mode) == "--identify" && c.status != 64;
            EXPECT_NE(said.find(reported ? "the COM port could not be opened" : c.said), std::string::npos) << said;
        }
    }
    run.sim.Finish(0);
    EXPECT_EQ(ReportImage(run.sim.Report(), "app"), "");
    const auto requests = ReportRequests(run.sim.Report());
    EXPECT_TRUE(!requests || requests->empty()) << run.sim.Report();
}

// A connection lost mid-block ends the run as a line pulled out does (the
// cancelled run's status); a stop signal ends one behind a port server as
// it ends a local one.
TEST(PortServerProgram, ALostConnectionOrAStopEndsTheRun) {
    {
        SCOPED_TRACE("dropped after 3000 bytes towards the appliance");
        Appliance run;
        ASSERT_TRUE(run.Prepare(400, 11));
        PortServer server;
        ASSERT_TRUE(server.Start(run.sim.Pty(), false));
        DroppingRelay relay(server.raw, 3000);
        const int status = run.Program({"/F", "--port=socket://127.0.0.1:" + std::to_string(relay.Port())});
        EXPECT_TRUE(relay.Dropped());
        EXPECT_EQ(status, 9) << run.program.RestOfOutput();
        EXPECT_EQ(ReadFileText(run.images / "MfgLog.txt"), "Fail 9\r\n");
    }
    {
        SCOPED_TRACE("SIGTERM mid-transfer");
        Appliance run;
        ASSERT_TRUE(run.Prepare(800, 12));
        PortServer server;
        ASSERT_TRUE(server.Start(run.sim.Pty(), false));
        run.program.CaptureErrors = true;
        ASSERT_TRUE(run.program.Start(COMFLASH_BINARY, {"/F", "--port=" + server.Url("rfc2217")}, run.images.Path(),
                                      {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
        std::string line;
        bool sending = false;
        while (!sending && run.program.ReadLine(line, kRunLimitMs)) sending = line.find("sending application") != std::string::npos;
        ASSERT_TRUE(sending) << line << run.program.RestOfOutput();
        run.program.Signal(SIGTERM);
        ASSERT_TRUE(run.program.WaitExit(kRunLimitMs));
        EXPECT_EQ(run.program.ExitStatus(), 10);
    }
}

}  // namespace
}  // namespace faults
