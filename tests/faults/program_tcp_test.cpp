// Whole /F updates through the shipped program over TCP, against comflash-sim on a port of
// its own (--listen, --listen-rfc2217) on 127.0.0.1: every image identical, Pass 0, and in
// RFC 2217 the line settings and modem lines comflash asked for, in the order it asked.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung run reaches it
using support::ChildProcess;
using support::ReadFileText;

struct Mode {
    const char* name;
    const char* listen;  // the simulator's option
    const char* scheme;  // comflash's port name
    const char* type;    // the report's line type
};

void PrintTo(const Mode& mode, std::ostream* os) { *os << mode.name; }

const Mode kModes[] = {
    {"Raw", "--listen=127.0.0.1:0", "socket://", "tcp"},
    {"Rfc2217", "--listen-rfc2217=127.0.0.1:0", "rfc2217://", "rfc2217"},
};

class ProgramOverTcp : public ::testing::TestWithParam<Mode> {};

TEST_P(ProgramOverTcp, UpdatesEveryImageIdentically) {
    const Mode& mode = GetParam();
    ScratchDirectory directory;
    const std::map<std::string, std::string> images = MakeShortImages(COMFLASH_SIM_PATH, directory);
    ASSERT_EQ(images.size(), 4u);
    std::vector<std::string> args = {mode.listen, "--baud", "0", "--report", directory / "sim-report.json",
                                     "--idle-exit", "60"};
    for (const auto& [kind, path] : images) args.insert(args.end(), {"--expect", kind + "=" + path});
    ChildProcess sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, args, directory.Path(), {}, true));
    std::string first;
    ASSERT_TRUE(sim.ReadLine(first, support::kStartWaitMs));
    ASSERT_EQ(first.rfind("listening: 127.0.0.1:", 0), 0u) << first;
    const std::string port = first.substr(21);
    ASSERT_GT(std::atoi(port.c_str()), 0) << first;

    ChildProcess program;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", std::string("--port=") + mode.scheme + "127.0.0.1:" + port},
                              directory.Path(), {"QT_QPA_PLATFORM=offscreen"}, false));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs));
    EXPECT_EQ(program.ExitStatus(), 0);
    EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), "Pass 0\r\n");
    ASSERT_TRUE(sim.WaitExit(kRunLimitMs));  // it ends by itself after the two reboot requests
    EXPECT_EQ(sim.ExitStatus(), 0);

    const nlohmann::json report = nlohmann::json::parse(ReadFileText(directory / "sim-report.json"), nullptr, false);
    ASSERT_TRUE(report.is_object());
    std::map<std::string, nlohmann::json> received;
    for (const auto& image : report["images"]) received[image["kind"].get<std::string>()] = image;
    for (const auto& [kind, path] : images) {
        ASSERT_EQ(received.count(kind), 1u) << kind;
        EXPECT_EQ(received[kind]["matches_expected"], true) << kind;
        EXPECT_EQ(received[kind]["missing_blocks"], 0) << kind;
        EXPECT_EQ(received[kind]["padding_not_ff"], 0) << kind;
    }
    EXPECT_EQ(report["reboots"], 2);
    EXPECT_EQ(report["unexpected_bytes"], 0);
    const nlohmann::json& line = report["line"];
    EXPECT_EQ(line["type"], mode.type);
    EXPECT_EQ(line["address"], "127.0.0.1:" + port);
    if (std::string(mode.type) != "rfc2217") return;
    EXPECT_EQ(line["baud"], 115200);
    EXPECT_EQ(line["data_size"], 8);
    EXPECT_EQ(line["parity"], "none");
    EXPECT_EQ(line["stop_size"], "1");
    EXPECT_EQ(line["flow_control_out"], "none");
    EXPECT_EQ(line["flow_control_in"], "none");
    // The open lowers both lines, identification raises them together and lowers them again;
    // they are never raised again, and the run leaves them low.
    const std::vector<std::string> modem = line["modem_lines"].get<std::vector<std::string>>();
    const std::vector<std::string> pulse = {"DTR off", "RTS off", "DTR on", "RTS on", "DTR off", "RTS off"};
    ASSERT_GE(modem.size(), pulse.size()) << line.dump();
    EXPECT_EQ(std::vector<std::string>(modem.begin(), modem.begin() + 6), pulse) << line.dump();
    EXPECT_EQ(std::count(modem.begin(), modem.end(), "DTR on"), 1) << line.dump();
    EXPECT_EQ(std::count(modem.begin(), modem.end(), "RTS on"), 1) << line.dump();
    EXPECT_EQ(line["modem_lines_not_kept"], 0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ProgramOverTcp, ::testing::ValuesIn(kModes),
                         [](const ::testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace faults
