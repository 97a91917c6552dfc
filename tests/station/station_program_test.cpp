// A station through the shipped program: comflash /F with one --port per
// simulator, all at 115200 in one folder of images. Each unit gets its own
// outcome, log and images, whatever its neighbours do; a stop request ends
// them all; a command line a station cannot run is a usage error.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it
constexpr int kSettleMs = 3000;

// The name the station gives a pty's unit: /dev/pts/7 is "pts7".
std::string UnitOf(const std::string& pty) { return "pts" + pty.substr(pty.rfind('/') + 1); }

// One appliance: its simulator with its own report folder.
struct Appliance {
    ScratchDirectory reports;
    SimSession sim;
    std::string name;
    std::string port;  // the --port given for it; the simulator's pty when empty
};

struct Station {
    ScratchDirectory images;  // the program's current directory
    std::vector<std::unique_ptr<Appliance>> units;
    ChildProcess program;

    // The application image for products of `family`, under every name it
    // may be looked for by; 3.1.4 in bytes 12 to 14 with `version314` (the
    // simulator starts with 2.0.7).
    std::string PlaceImage(std::uint8_t family, std::size_t blocks, unsigned seed, bool version314 = false) {
        auto bytes = MakeImage(blocks * 128, seed);
        if (version314) {
            bytes[12] = 3;
            bytes[13] = 1;
            bytes[14] = 4;
        }
        const std::string expected = images / ("expected-" + std::to_string(family) + ".bin");
        EXPECT_TRUE(WriteFile(expected, bytes));
        for (const auto& name : AppImageNames(family)) EXPECT_TRUE(WriteFile(images / name, bytes));
        return expected;
    }
    Appliance& Add(const std::vector<std::string>& args) {
        units.push_back(std::make_unique<Appliance>());
        Appliance& unit = *units.back();
        EXPECT_TRUE(unit.sim.Start(COMFLASH_SIM_PATH, args, unit.reports));
        unit.name = UnitOf(unit.sim.Pty());
        return unit;
    }
    // No display and no window platform: the station needs neither.
    void Start(std::vector<std::string> args, std::vector<std::string> environment = {}) {
        for (const auto& unit : units) args.push_back("--port=" + (unit->port.empty() ? unit->sim.Pty() : unit->port));
        program.CaptureErrors = true;
        environment.insert(environment.end(), {"DISPLAY=", "WAYLAND_DISPLAY="});
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, images.Path(), environment, true));
    }
    void ExpectEnds(int status) {
        ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
        ASSERT_LT(program.ExitStatus(), 128) << "comflash ended by signal " << program.ExitStatus() - 128;
        EXPECT_EQ(program.ExitStatus(), status);
    }
    std::string Log(const std::string& name) const { return ReadFileText(images / name); }
};

// The report line whose device is `device`, or "".
std::string UnitLine(const std::string& report, const std::string& device) {
    std::size_t at = 0;
    while (at < report.size()) {
        const std::size_t end = report.find('\n', at);
        const std::string line = report.substr(at, end == std::string::npos ? std::string::npos : end - at);
        if (ReportString(line, "device") == device) return line;
        if (end == std::string::npos) break;
        at = end + 1;
    }
    return "";
}

// The summary row of `unit`: its name first, its exit status after its result.
bool SummaryHas(const std::string& said, const std::string& unit, const std::string& result, int exit) {
    for (std::size_t at = said.find("\n" + unit + " "); at != std::string::npos;
         at = said.find("\n" + unit + " ", at + 1)) {
        const std::string row = said.substr(at + 1, said.find('\n', at + 1) - at - 1);
        if (row.find(result) != std::string::npos && row.find(" " + std::to_string(exit) + "  ") != std::string::npos)
            return true;
    }
    return false;
}

// A normal unit, a silent one, one of another product and one whose line
// stalls mid-transfer: each ends as it would alone, with its own log.
TEST(StationProgram, FourUnitsEachGetTheirOwnOutcome) {
    Station station;
    const std::string app = station.PlaceImage(3, 256, 1);
    const std::string other = station.PlaceImage(8, 200, 2);
    Appliance& normal = station.Add({"--baud", "115200", "--expect", "app=" + app});
    Appliance& silent = station.Add({"--baud", "115200", "--profile", "silent"});
    Appliance& family8 = station.Add({"--baud", "115200", "--profile", "family8", "--expect", "app=" + other});
    Appliance& stalled = station.Add({"--baud", "115200", "--stall-at", "app:10:2000", "--expect", "app=" + app});
    const std::string reportPath = station.images / "report.jsonl";
    station.Start({"/F", "/D", "--report=" + reportPath}, {"COMFLASH_BYTE_TRACE=" + station.images / "bytes.txt"});
    station.ExpectEnds(13);
    const std::string said = station.program.RestOfOutput();

    struct Row {
        Appliance& unit;
        int exit;
        const char* log;
        const char* result;
    };
    const Row rows[] = {
        {normal, 0, "Pass 0\r\n", "update complete"},
        {silent, 3, "Fail 3\r\n", "no product connected"},
        {family8, 0, "Pass 0\r\n", "update complete"},
        {stalled, 9, "Fail 9\r\n", "cancelled: the line took no more bytes"},
    };
    int position = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit.name);
        ++position;
        EXPECT_EQ(station.Log("MfgLog-" + row.unit.name + ".txt"), row.log);
        EXPECT_TRUE(SummaryHas(said, row.unit.name, row.result, row.exit)) << said;
        EXPECT_NE(said.find("comflash: " + row.unit.name + ": " + row.result + ", exit " + std::to_string(row.exit)),
                  std::string::npos)
            << said;
        const std::string trace = station.Log("KovDbg-" + row.unit.name + ".txt");
        EXPECT_NE(trace.find("COM Selected\t\t\t\t\t- COM" + std::to_string(position) + "\r\n"), std::string::npos);
        // The unit's bytes in its own file: its port's opens, and the version request it sent.
        const std::string bytes = station.Log("bytes-" + row.unit.name + ".txt");
        EXPECT_EQ(bytes.rfind("COM Selected\t\t\t- COM" + std::to_string(position) + "\r\n", 0), 0u) << bytes;
        EXPECT_NE(bytes.find(" T -  1 15 \r\n"), std::string::npos) << bytes;
        row.unit.sim.Finish(row.exit == 0 ? kRunLimitMs : kSettleMs);
        // One report line per unit, as a single run's: its device, exit status and log line.
        const std::string line = UnitLine(ReadFileText(reportPath), row.unit.sim.Pty());
        ASSERT_FALSE(line.empty()) << ReadFileText(reportPath);
        EXPECT_EQ(ReportNumber(line, "exit_status"), row.exit) << line;
        EXPECT_EQ(ReportString(line, "port"), "COM" + std::to_string(position)) << line;
        EXPECT_EQ(ReportString(line, "mfglog") + "\r\n", row.log) << line;
        if (row.exit == 0) {
            const std::string image = ReportImage(row.unit.sim.Report(), "app");
            EXPECT_NE(line.find("\"sha256\":\"" + ReportString(image, "sha256") + "\""), std::string::npos) << line;
        }
    }
    const std::string report = ReadFileText(reportPath);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 4) << report;
    EXPECT_NE(said.find("station of 4 units: 2 passed, 2 did not, exit 13"), std::string::npos) << said;
    EXPECT_EQ(station.Log("MfgLog.txt"), "");
    EXPECT_EQ(station.Log("KovDbg.txt"), "");
    EXPECT_EQ(station.Log("bytes.txt"), "");

    // The passing units' images are the files, bit for bit, sent without a
    // resend: the stalled line next to them slowed nothing.
    for (Appliance* unit : {&normal, &family8}) {
        SCOPED_TRACE(unit->name);
        const std::string image = ReportImage(unit->sim.Report(), "app");
        EXPECT_NE(image.find("\"matches_expected\":true"), std::string::npos) << unit->sim.Report();
        EXPECT_EQ(ReportString(image, "sha256"), ReportString(image, "expected_sha256"));
        EXPECT_EQ(ReportNumber(image, "resends"), 0);
        EXPECT_EQ(ReportNumber(unit->sim.Report(), "reboots"), 2);
        EXPECT_NE(said.find("comflash: " + unit->name + ": sending application image "), std::string::npos) << said;
        EXPECT_NE(said.find("comflash: " + unit->name + ": application "), std::string::npos) << said;
    }
    EXPECT_NE(ReportImage(stalled.sim.Report(), "app").find("\"matches_expected\":false"), std::string::npos);
    EXPECT_EQ(ReportNumber(stalled.sim.Report(), "reboots"), 0);
    EXPECT_EQ(ReportImage(silent.sim.Report(), "app"), "");
}

// SIGTERM mid-batch is Done answered Yes for every unit: each stops where it
// stands, writes no log line, and the station's status says it was stopped.
TEST(StationProgram, TerminatedMidBatchStopsEveryUnit) {
    Station station;
    const std::string app = station.PlaceImage(3, 1200, 3);
    for (int i = 0; i < 2; ++i) station.Add({"--baud", "115200", "--expect", "app=" + app});
    station.Start({"/F"});
    // Until both units are sending: the lines say so.
    std::string said;
    std::string line;
    int sending = 0;
    while (sending < 2 && station.program.ReadLine(line, kRunLimitMs)) {
        said += line + "\n";
        if (line.find(": application ") != std::string::npos && line.find(" 10%") != std::string::npos) ++sending;
    }
    ASSERT_EQ(sending, 2) << said;
    station.program.Signal(SIGTERM);
    station.ExpectEnds(10);
    said += station.program.RestOfOutput();
    for (const auto& unit : station.units) {
        SCOPED_TRACE(unit->name);
        EXPECT_EQ(station.Log("MfgLog-" + unit->name + ".txt"), "");
        EXPECT_TRUE(SummaryHas(said, unit->name, "stopped before the run ended", 10)) << said;
        unit->sim.Finish(kSettleMs);
        EXPECT_EQ(ReportNumber(unit->sim.Report(), "reboots"), 0);
        EXPECT_NE(ReportImage(unit->sim.Report(), "app").find("\"matches_expected\":false"), std::string::npos);
    }
    EXPECT_NE(said.find("exit 10"), std::string::npos) << said;
}

// Block replies the simulator has counted so far (one line each).
int BlocksSent(const std::string& timestamps) {
    std::ifstream in(timestamps);
    int count = 0;
    std::string line;
    while (std::getline(in, line)) count += line.rfind("app ", 0) == 0 ? 1 : 0;
    return count;
}

// A pipe nobody reads, full already: the first write to it blocks.
struct FullPipe {
    int fds[2] = {-1, -1};
    FullPipe() {
        if (pipe2(fds, O_CLOEXEC) != 0) return;
        fcntl(fds[1], F_SETFL, O_NONBLOCK);
        const std::string chunk(4096, 'x');
        while (write(fds[1], chunk.data(), chunk.size()) > 0) {
        }
        char byte = 'x';
        while (write(fds[1], &byte, 1) > 0) {
        }
        fcntl(fds[1], F_SETFL, 0);
    }
    ~FullPipe() {
        for (int fd : fds)
            if (fd >= 0) close(fd);
    }
};

// A stop while the station's standard error takes nothing (a full pipe, a
// terminal held by Ctrl-S): its main thread is blocked on a line, yet every
// unit stops sending at once and the station ends with 10, never 0.
TEST(StationProgram, StoppedWithStandardErrorBlockedStopsEveryUnit) {
    Station station;
    const std::string app = station.PlaceImage(3, 1200, 5);
    std::vector<std::string> timestamps;
    for (int i = 0; i < 2; ++i) {
        station.units.push_back(std::make_unique<Appliance>());
        Appliance& unit = *station.units.back();
        timestamps.push_back(unit.reports / "blocks.txt");
        ASSERT_TRUE(unit.sim.Start(COMFLASH_SIM_PATH,
                                   {"--baud", "115200", "--expect", "app=" + app, "--timestamps", timestamps.back()},
                                   unit.reports));
        unit.name = UnitOf(unit.sim.Pty());
    }
    FullPipe blocked;
    ASSERT_GE(blocked.fds[1], 0);
    std::vector<std::string> args = {"/F"};
    for (const auto& unit : station.units) args.push_back("--port=" + unit->sim.Pty());
    station.program.StandardError = blocked.fds[1];
    ASSERT_TRUE(station.program.Start(COMFLASH_BINARY, args, station.images.Path(),
                                      {"DISPLAY=", "WAYLAND_DISPLAY="}, false));
    // Both units sending, the main thread long blocked.
    for (const auto& path : timestamps) {
        for (int waited = 0; BlocksSent(path) < 40 && waited < kRunLimitMs; waited += 20) usleep(20000);
        ASSERT_GE(BlocksSent(path), 40) << path;
    }
    station.program.Signal(SIGTERM);
    std::vector<int> atSignal;
    for (const auto& path : timestamps) atSignal.push_back(BlocksSent(path));
    station.ExpectEnds(10);
    for (std::size_t i = 0; i < station.units.size(); ++i) {
        Appliance& unit = *station.units[i];
        SCOPED_TRACE(unit.name);
        unit.sim.Finish(kSettleMs);
        // At most the block on its way when the signal came.
        EXPECT_LE(BlocksSent(timestamps[i]) - atSignal[i], 2);
        EXPECT_EQ(ReportNumber(unit.sim.Report(), "reboots"), 0);
        EXPECT_EQ(station.Log("MfgLog-" + unit.name + ".txt"), "");
    }
}

// Each unit keeps its log by the single run's rules: an old one is removed
// whatever it said, and one that cannot be removed keeps that unit alone from
// running, with 12.
TEST(StationProgram, EachUnitKeepsItsOwnLog) {
    Station station;
    const std::string app = station.PlaceImage(3, 100, 4);
    Appliance& kept = station.Add({"--baud", "115200", "--expect", "app=" + app});
    Appliance& blocked = station.Add({"--baud", "115200", "--expect", "app=" + app});
    Appliance& silent = station.Add({"--baud", "115200", "--profile", "silent"});
    ASSERT_TRUE(WriteFile(station.images / ("MfgLog-" + kept.name + ".txt"), {'F', 'a', 'i', 'l', ' ', '3', '\r', '\n'}));
    ASSERT_EQ(mkdir((station.images / ("MfgLog-" + blocked.name + ".txt")).c_str(), 0700), 0);
    ASSERT_TRUE(WriteFile(station.images / ("MfgLog-" + silent.name + ".txt"), {'P', 'a', 's', 's', ' ', '0', '\r', '\n'}));
    station.Start({"/F"});
    station.ExpectEnds(13);
    const std::string said = station.program.RestOfOutput();
    EXPECT_EQ(station.Log("MfgLog-" + kept.name + ".txt"), "Pass 0\r\n");
    EXPECT_EQ(station.Log("MfgLog-" + silent.name + ".txt"), "Fail 3\r\n");
    EXPECT_TRUE(SummaryHas(said, kept.name, "update complete", 0)) << said;
    EXPECT_TRUE(SummaryHas(said, blocked.name, "not run: the old log could not be removed", 12)) << said;
    EXPECT_TRUE(SummaryHas(said, silent.name, "no product connected", 3)) << said;
    EXPECT_NE(said.find("cannot remove the old manufacturing log " + station.images / ("MfgLog-" + blocked.name + ".txt")),
              std::string::npos)
        << said;
    kept.sim.Finish(kRunLimitMs);
    EXPECT_NE(ReportImage(kept.sim.Report(), "app").find("\"matches_expected\":true"), std::string::npos);
    // As a single run: a unit whose log cannot be trusted sends nothing at all.
    blocked.sim.Finish(kSettleMs);
    const auto requests = ReportRequests(blocked.sim.Report());
    EXPECT_TRUE(!requests || requests->empty()) << blocked.sim.Report();
}

// Device paths far longer than a table's columns: every line comes whole,
// each on its own line, however long (the summary row here is over 800 characters).
TEST(StationProgram, LongDeviceNamesKeepEveryLineWhole) {
    Station station;
    std::string folder = station.images.Path();
    for (const char part : {'d', 'e'}) {
        folder += "/" + std::string(200, part);
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    }
    const std::string first = folder + "/ttyA";
    const std::string second = folder + "/ttyB";
    station.program.CaptureErrors = true;
    ASSERT_TRUE(station.program.Start(COMFLASH_BINARY, {"/F", "--port=" + first, "--port=" + second},
                                      station.images.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    station.ExpectEnds(13);
    std::vector<std::string> lines;
    std::string line;
    while (station.program.ReadLine(line, kStartWaitMs)) lines.push_back(line);
    auto hasLine = [&](const std::string& start, const std::string& end) {
        for (const auto& l : lines)
            if (l.rfind(start, 0) == 0 && l.size() >= end.size() && l.compare(l.size() - end.size(), end.size(), end) == 0)
                return true;
        return false;
    };
    for (const std::string& device : {first, second}) {
        SCOPED_TRACE(device);
        const std::string name = device.substr(device.size() - 4);
        EXPECT_TRUE(hasLine("comflash: cannot open " + device + ": ", "no such device"));
        EXPECT_TRUE(hasLine(name + " ", " s")) << "summary row cut or glued";
        EXPECT_TRUE(hasLine("comflash: " + name + ": the COM port could not be opened, exit 1", "\"Fail 3\""));
    }
    EXPECT_TRUE(hasLine("comflash: station of 2 units", "exit 13"));
    for (const auto& l : lines) {
        const bool bothRows = l.find("ttyA") != std::string::npos && l.find("ttyB") != std::string::npos;
        EXPECT_FALSE(bothRows) << "two rows on one line: " << l;
    }
}

// A terminal of the test's own for the station's standard error, read
// while the station writes so it never fills.
class Terminal {
public:
    Terminal() {
        int slave = -1;
        // Wide enough for every line whole: on a narrower one they are cut or wrapped.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 200;
        if (openpty(&master_, &slave, name_, nullptr, &size) != 0) return;
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        reader_ = std::thread([this] {
            while (!stop_) {
                pollfd item{master_, POLLIN, 0};
                if (poll(&item, 1, 20) <= 0 || (item.revents & POLLIN) == 0) continue;
                char buffer[4096];
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got <= 0) continue;
                std::lock_guard<std::mutex> hold(lock_);
                shown_.append(buffer, static_cast<std::size_t>(got));
            }
        });
    }
    ~Terminal() { Close(); }
    bool Opened() const { return master_ >= 0; }
    const char* Name() const { return name_; }
    // Everything shown, once what the station wrote last has been read.
    std::string Close() {
        if (reader_.joinable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            stop_ = true;
            reader_.join();
        }
        if (master_ >= 0) close(master_);
        master_ = -1;
        std::lock_guard<std::mutex> hold(lock_);
        return shown_;
    }

private:
    int master_ = -1;
    char name_[128] = {};
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::string shown_;
};

// The rows of `unit` the terminal showed, from `from` on, in order.
std::vector<std::string> RowsOf(const std::string& shown, const std::string& unit, std::size_t from = 0) {
    std::vector<std::string> rows;
    for (std::size_t at = shown.find("\n" + unit + " ", from); at != std::string::npos;
         at = shown.find("\n" + unit + " ", at + 1))
        rows.push_back(shown.substr(at + 1, shown.find('\n', at + 1) - at - 1));
    return rows;
}

// The appliance's line stalls mid-transfer: the table on a terminal names the
// cause the unit's end line and the summary name, not a time-out.
TEST(StationProgram, StalledLineIsNamedAlikeInTableAndSummary) {
    Terminal terminal;
    ASSERT_TRUE(terminal.Opened());
    Station station;
    const std::string app = station.PlaceImage(3, 256, 5);
    Appliance& stalled = station.Add({"--baud", "115200", "--stall-at", "app:10:2000", "--expect", "app=" + app});
    station.Add({"--baud", "115200", "--profile", "silent"});
    station.program.ErrorsPath = terminal.Name();
    station.Start({"/F"});
    station.ExpectEnds(13);
    stalled.sim.Finish(kSettleMs);
    const std::string shown = terminal.Close();
    EXPECT_NE(shown.find("comflash: " + stalled.name + ": cancelled: the line took no more bytes, exit 9"),
              std::string::npos)
        << shown;
    std::size_t rows = 0;
    for (const std::string& row : RowsOf(shown, stalled.name))
        if (row.find("cancelled: the line took no more bytes") != std::string::npos) ++rows;
    // At least a table row and the summary row.
    EXPECT_GE(rows, 2u) << shown;
    EXPECT_EQ(shown.find("time-outs"), std::string::npos) << shown;
}

// On a terminal a unit that awaits its appliance is shown verifying while
// the table goes on: the unit beside it still sending is drawn at new
// percents until the first one's end.
TEST(StationProgram, TheTableShowsAUnitVerifyingAndGoesOn) {
    Terminal terminal;
    ASSERT_TRUE(terminal.Opened());
    Station station;
    const std::string small = station.PlaceImage(3, 64, 9, true);
    const std::string large = station.PlaceImage(8, 1200, 10);
    Appliance& verifying = station.Add({"--baud", "115200", "--boot-never", "--expect", "app=" + small});
    Appliance& sending =
        station.Add({"--baud", "115200", "--profile", "family8", "--boot-again", "300", "--expect", "app=" + large});
    station.program.ErrorsPath = terminal.Name();
    station.Start({"/F", "--verify"}, {"COMFLASH_VERIFY_BOUND_MS=6000"});
    station.ExpectEnds(13);
    verifying.sim.Finish(kSettleMs);
    sending.sim.Finish(kSettleMs);
    const std::string shown = terminal.Close();
    std::size_t firstVerifying = std::string::npos;
    for (std::size_t at = shown.find("\n" + verifying.name + " "); at != std::string::npos;
         at = shown.find("\n" + verifying.name + " ", at + 1)) {
        const std::string row = shown.substr(at + 1, shown.find('\n', at + 1) - at - 1);
        if (row.find(" verifying ") != std::string::npos) {
            firstVerifying = at;
            break;
        }
    }
    ASSERT_NE(firstVerifying, std::string::npos) << shown;
    const std::size_t verifiedEnd =
        shown.find("comflash: " + verifying.name + ": update complete, verify failed, exit 14");
    ASSERT_NE(verifiedEnd, std::string::npos) << shown;
    std::vector<std::string> percents;
    for (const std::string& row : RowsOf(shown.substr(0, verifiedEnd), sending.name, firstVerifying))
        if (row.find("application ") != std::string::npos && row.find('%') != std::string::npos &&
            (percents.empty() || percents.back() != row))
            percents.push_back(row);
    EXPECT_GE(percents.size(), 2u) << shown;
    EXPECT_NE(shown.find("comflash: " + sending.name + ": update complete, exit 0"), std::string::npos) << shown;
}

// Nothing is run: no simulator sees a byte, no log is made.
TEST(StationProgram, CommandLinesAStationCannotRunAreUsageErrors) {
    Station station;
    Appliance& unit = station.Add({"--baud", "115200"});
    const std::string pty = unit.sim.Pty();
    const std::string link = station.images / "by-id-link";
    ASSERT_EQ(symlink(pty.c_str(), link.c_str()), 0);
    struct Case {
        const char* what;
        std::vector<std::string> args;
        const char* said;
    };
    const Case cases[] = {
        {"the same device twice", {"/F", "--port=" + pty, "--port=" + pty}, "the same device as"},
        {"a link to a device given", {"/F", "--port=" + pty, "--port=" + link}, "the same device as"},
        {"two ports without /F", {"--port=" + pty, "--port=/dev/null"}, "runs with /F only"},
        {"identification of one device twice", {"--identify", "--port=" + pty, "--port=" + link}, "the same device as"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ChildProcess program;
        program.CaptureErrors = true;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, c.args, station.images.Path(), {}, true));
        ASSERT_TRUE(program.WaitExit(kRunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 64);
        EXPECT_NE(program.RestOfOutput().find(c.said), std::string::npos);
    }
    unit.sim.Finish(0);
    EXPECT_EQ(ReportImage(unit.sim.Report(), "app"), "");
    EXPECT_EQ(ReportNumber(unit.sim.Report(), "reboots"), 0);
    const auto requests = ReportRequests(unit.sim.Report());
    EXPECT_TRUE(!requests || requests->empty());
}

// A record to a device takes the line (there is no disk to flush it to):
// every unit passes, and so does the station.
TEST(StationProgram, ARecordToADeviceIsDelivered) {
    Station station;
    const std::string app = station.PlaceImage(3, 20, 6);
    for (int i = 0; i < 2; ++i) station.Add({"--baud", "115200", "--expect", "app=" + app});
    station.Start({"/F", "--report=/dev/null"});
    station.ExpectEnds(0);
    const std::string said = station.program.RestOfOutput();
    EXPECT_EQ(said.find("cannot write the run report"), std::string::npos) << said;
    for (const auto& unit : station.units) EXPECT_TRUE(SummaryHas(said, unit->name, "update complete", 0)) << said;
}

// The files of `directory` whose names start with `prefix`.
std::vector<std::string> FilesStartingWith(const std::string& directory, const std::string& prefix) {
    std::vector<std::string> names;
    DIR* folder = opendir(directory.c_str());
    if (folder == nullptr) return names;
    while (const dirent* entry = readdir(folder))
        if (std::string(entry->d_name).rfind(prefix, 0) == 0) names.push_back(entry->d_name);
    closedir(folder);
    return names;
}

// Device names as they may come: one too long to make a log's file name of
// is shortened (its start, then a hash) and runs as a single run would; one
// that is not UTF-8 reaches the record as JSON, U+FFFD for each stray byte.
TEST(StationProgram, LongAndNonUtf8DeviceNamesRun) {
    Station station;
    const std::string app = station.PlaceImage(3, 20, 7);
    Appliance& longNamed = station.Add({"--baud", "115200", "--expect", "app=" + app});
    Appliance& oddNamed = station.Add({"--baud", "115200", "--expect", "app=" + app});
    const std::string longName(250, 'L');
    longNamed.port = station.images / longName;
    oddNamed.port = station.images / "tty\xff\xfe-odd";
    ASSERT_EQ(symlink(longNamed.sim.Pty().c_str(), longNamed.port.c_str()), 0);
    ASSERT_EQ(symlink(oddNamed.sim.Pty().c_str(), oddNamed.port.c_str()), 0);
    const std::string reportPath = station.images / "report.jsonl";
    station.Start({"/F", "--report=" + reportPath});
    station.ExpectEnds(0);
    const std::string said = station.program.RestOfOutput();

    const std::vector<std::string> longLogs = FilesStartingWith(station.images.Path(), "MfgLog-" + longName.substr(0, 100));
    ASSERT_EQ(longLogs.size(), 1u) << said;
    EXPECT_LE(longLogs[0].size(), 255u - 3) << longLogs[0];  // room left for a "-2"
    EXPECT_EQ(station.Log(longLogs[0]), "Pass 0\r\n");
    EXPECT_EQ(station.Log("MfgLog-tty__-odd.txt"), "Pass 0\r\n");

    const std::string report = ReadFileText(reportPath);
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 2) << report;
    EXPECT_EQ(ReportNumber(UnitLine(report, longNamed.port), "exit_status"), 0) << report;
    const std::string oddAsText = station.images / "tty\xef\xbf\xbd\xef\xbf\xbd-odd";  // U+FFFD twice
    EXPECT_EQ(ReportNumber(UnitLine(report, oddAsText), "exit_status"), 0) << report;
    for (const auto& unit : station.units) {
        unit->sim.Finish(kRunLimitMs);
        EXPECT_NE(ReportImage(unit->sim.Report(), "app").find("\"matches_expected\":true"), std::string::npos);
    }
}

// A second node made for a device (mknod) is the same device: two units
// would share one line. Only root may make a node.
TEST(StationProgram, ANodeOfTheSameDeviceIsTheSameDevice) {
    if (geteuid() != 0) GTEST_SKIP() << "mknod needs root; not run as root here";
    Station station;
    Appliance& unit = station.Add({"--baud", "115200"});
    const std::string pty = unit.sim.Pty();
    struct stat info {};
    ASSERT_EQ(stat(pty.c_str(), &info), 0);
    const std::string node = station.images / "another-node";
    ASSERT_EQ(mknod(node.c_str(), S_IFCHR | 0600, info.st_rdev), 0) << std::strerror(errno);
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--port=" + pty, "--port=" + node}, station.images.Path(), {},
                              true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs));
    EXPECT_EQ(program.ExitStatus(), 64);
    const std::string said = program.RestOfOutput();
    EXPECT_NE(said.find("--port=" + node + ": the same device as --port=" + pty), std::string::npos) << said;
    unit.sim.Finish(0);
    const auto requests = ReportRequests(unit.sim.Report());
    EXPECT_TRUE(!requests || requests->empty());
}

// The record line of `device`, parsed; a null value when there is none.
nlohmann::json UnitRecord(const std::string& report, const std::string& device) {
    const std::string line = UnitLine(report, device);
    if (line.empty()) return nullptr;
    return nlohmann::json::parse(line, nullptr, false);
}

// With --verify every unit is identified again after its reboot, each on its
// own: one comes back updated, one with its old version, one never. The
// one that never answers verifies while the others end; each unit's
// status, lines and record are its own, and the station fails.
TEST(StationProgram, UnitsAreVerifiedEachOnItsOwn) {
    Station station;
    const std::string app = station.PlaceImage(3, 64, 7, true);
    // The one that never answers comes first: a station that verified its
    // units one after another would hold the others behind it.
    Appliance& never = station.Add({"--baud", "115200", "--boot-never", "--expect", "app=" + app});
    Appliance& updated = station.Add({"--baud", "115200", "--boot-again", "3000", "--expect", "app=" + app});
    Appliance& old = station.Add({"--baud", "115200", "--boot-again", "300", "--boot-again-old", "--expect", "app=" + app});
    const std::string reportPath = station.images / "report.jsonl";
    station.Start({"/F", "--verify", "--report=" + reportPath}, {"COMFLASH_VERIFY_BOUND_MS=8000"});
    station.ExpectEnds(13);
    const std::string said = station.program.RestOfOutput();

    struct Row {
        Appliance& unit;
        int exit;
        const char* result;
        nlohmann::json verified;
        nlohmann::json versionAfter;
        const char* failedLine;  // after "comflash: <unit>: verify failed: "; nullptr for none
    };
    const Row rows[] = {
        {never, 14, "update complete, verify failed", false, nullptr,
         "the appliance did not answer after its reboot (the image sent holds application version 3.1.4)"},
        {updated, 0, "update complete", true, "3.1.4", nullptr},
        {old, 14, "update complete, verify failed", false, "2.0.7",
         "the appliance reports application version 2.0.7, the image sent holds 3.1.4"},
    };
    const std::string report = ReadFileText(reportPath);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.unit.name);
        const std::string prefix = "comflash: " + row.unit.name + ": ";
        EXPECT_EQ(station.Log("MfgLog-" + row.unit.name + ".txt"), "Pass 0\r\n");
        EXPECT_NE(said.find(prefix + "verifying\n"), std::string::npos) << said;
        EXPECT_TRUE(SummaryHas(said, row.unit.name, row.result, row.exit)) << said;
        EXPECT_NE(said.find(prefix + row.result + ", exit " + std::to_string(row.exit)), std::string::npos) << said;
        if (row.failedLine != nullptr)
            EXPECT_NE(said.find(prefix + "verify failed: " + row.failedLine), std::string::npos) << said;
        else
            EXPECT_EQ(said.find(prefix + "verify failed"), std::string::npos) << said;
        const nlohmann::json record = UnitRecord(report, row.unit.sim.Pty());
        ASSERT_TRUE(record.is_object()) << report;
        EXPECT_EQ(record["exit_status"], row.exit) << record;
        EXPECT_EQ(record["mfglog"], "Pass 0") << record;
        EXPECT_EQ(record["verified"], row.verified) << record;
        EXPECT_EQ(record["version_before"], "2.0.7") << record;
        EXPECT_EQ(record["version_sent"], "3.1.4") << record;
        EXPECT_EQ(record["version_after"], row.versionAfter) << record;
        row.unit.sim.Finish(kSettleMs);
        EXPECT_EQ(ReportNumber(row.unit.sim.Report(), "reboots"), 2) << row.unit.sim.Report();
    }
    EXPECT_EQ(std::count(report.begin(), report.end(), '\n'), 3) << report;
    // The updated unit ended while the first still waited for its appliance
    // (its bound is well beyond the updated one's reboot).
    const std::size_t neverVerifying = said.find("comflash: " + never.name + ": verifying");
    const std::size_t updatedEnd = said.find("comflash: " + updated.name + ": update complete, exit 0");
    const std::size_t neverEnd = said.find("comflash: " + never.name + ": update complete, verify failed, exit 14");
    ASSERT_NE(updatedEnd, std::string::npos) << said;
    EXPECT_LT(neverVerifying, updatedEnd) << said;
    EXPECT_LT(updatedEnd, neverEnd) << said;
    EXPECT_NE(said.find("station of 3 units: 1 passed, 2 did not, exit 13"), std::string::npos) << said;
}

// A stop while units wait for their appliances ends the waits at once
// (the bound is a minute): the station ends with 10, its summary and every
// record written, each unit not verified. A station that only ended by the
// stop's 5-second fallback would write neither.
TEST(StationProgram, StopWhileVerifyingEndsTheWait) {
    Station station;
    const std::string app = station.PlaceImage(3, 64, 8, true);
    for (int i = 0; i < 2; ++i) station.Add({"--baud", "115200", "--boot-never", "--expect", "app=" + app});
    const std::string reportPath = station.images / "report.jsonl";
    station.Start({"/F", "--verify", "--report=" + reportPath}, {"COMFLASH_VERIFY_BOUND_MS=60000"});
    std::string said;
    std::string line;
    int verifying = 0;
    while (verifying < 2 && station.program.ReadLine(line, kRunLimitMs)) {
        said += line + "\n";
        if (line.find(": verifying") != std::string::npos) ++verifying;
    }
    ASSERT_EQ(verifying, 2) << said;
    station.program.Signal(SIGTERM);
    station.ExpectEnds(10);
    said += station.program.RestOfOutput();
    const std::string report = ReadFileText(reportPath);
    for (const auto& unit : station.units) {
        SCOPED_TRACE(unit->name);
        EXPECT_EQ(station.Log("MfgLog-" + unit->name + ".txt"), "Pass 0\r\n");
        EXPECT_TRUE(SummaryHas(said, unit->name, "update complete, stopped while verifying", 10)) << said;
        const nlohmann::json record = UnitRecord(report, unit->sim.Pty());
        ASSERT_TRUE(record.is_object()) << report;
        EXPECT_EQ(record["exit_status"], 10) << record;
        EXPECT_EQ(record["verified"], nullptr) << record;
        EXPECT_EQ(record["version_sent"], "3.1.4") << record;
        EXPECT_EQ(record["version_after"], nullptr) << record;
        unit->sim.Finish(kSettleMs);
    }
    EXPECT_NE(said.find("station of 2 units: 0 passed, 2 did not, exit 10"), std::string::npos) << said;
}

}  // namespace
}  // namespace faults
