// A station from a targets file through the shipped program: simulators on
// TCP ports of 127.0.0.1 or behind one ser2net (raw and RFC 2217 mixed),
// fewer jobs than targets, every image identical; bad lines and targets named twice are usage errors
// naming the file and line; an unreachable target fails alone.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "faults/fault_support.h"
#include "support/port_server.h"

namespace faults {
namespace {

// The limit applies to one wait, not to a whole test: it goes to each WaitExit and, in the stopped
// runs, to each ReadLine, so a test that waits several times may take several times these four
// minutes.
constexpr int kRunLimitMs = 240000;  // only a hung program reaches it
using support::ChildProcess;
using support::ReadFileText;

// One appliance on a TCP port of its own; it ends after its reboots.
struct Appliance {
    // Declared before sim so that it is destroyed after it: members go in reverse order, and the
    // simulator has its working directory and its sim.json in here.
    ScratchDirectory reports;
    ChildProcess sim;
    std::string url;

    // Port 0 lets the system pick a free port, so the simulators never compete for a fixed one.
    // The number is learnt from the first line the simulator prints, which also shows that it is
    // listening before a test writes its URL to a list. On false, url stays empty.
    bool Start(bool rfc2217, const std::map<std::string, std::string>& images, std::vector<std::string> more = {},
               const char* idleExit = "60") {
        std::vector<std::string> args = {rfc2217 ? "--listen-rfc2217=127.0.0.1:0" : "--listen=127.0.0.1:0",
                                         "--baud", "0", "--report", reports / "sim.json", "--idle-exit", idleExit};
        args.insert(args.end(), more.begin(), more.end());
        for (const auto& [kind, path] : images) args.insert(args.end(), {"--expect", kind + "=" + path});
        if (!sim.Start(COMFLASH_SIM_PATH, args, reports.Path(), {}, true)) return false;
        std::string first;
        if (!sim.ReadLine(first, support::kStartWaitMs) || first.rfind("listening: 127.0.0.1:", 0) != 0) return false;
        url = std::string(rfc2217 ? "rfc2217://" : "socket://") + first.substr(11);
        return true;
    }
    // Parses without exceptions: text that is not JSON gives a discarded value, which callers
    // detect with is_object(). Call it once the simulator has exited, as the tests do.
    nlohmann::json Report() const {
        return nlohmann::json::parse(ReadFileText(reports / "sim.json"), nullptr, false);
    }
};

// Runs the program to its end and hands the same object back; the exit status and RestOfOutput are
// then for the caller to check. The checks are EXPECT because the ASSERT macros return without a
// value and do not compile in a function that returns one.
ChildProcess& RunProgram(ChildProcess& program, const ScratchDirectory& directory, std::vector<std::string> args) {
    program.CaptureErrors = true;
    EXPECT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    EXPECT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    return program;
}

// The report holds one JSON record per line. Empty lines are dropped, so the size of the result is
// the number of records.
std::vector<std::string> ReportLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFileText(path));
    for (std::string line; std::getline(text, line);)
        if (!line.empty()) lines.push_back(line);
    return lines;
}

// One parameter set of the test below; exit is the status expected of the whole program, not of a
// single unit.
struct Fleet {
    const char* name;
    bool unreachable;  // one target nothing listens on, among the good ones
    int exit;
};

// GoogleTest finds this by argument-dependent lookup and prints the name where it would otherwise
// dump the bytes of the struct.
void PrintTo(const Fleet& fleet, std::ostream* os) { *os << fleet.name; }

// Only the TEST_P below derives from this class. The plain TEST cases share its name but derive
// from testing::Test, and the parameterized suite is registered as Fleets/TargetsProgram, so the
// two kinds do not clash.
class TargetsProgram : public ::testing::TestWithParam<Fleet> {};

// Six appliances, two at a time: each gets every image whole, one run each;
// labelled ones log under their label.
TEST_P(TargetsProgram, EveryTargetUpdatedWithFewerJobs) {
    const Fleet& fleet = GetParam();
    ScratchDirectory directory;
    const std::map<std::string, std::string> images = MakeShortImages(COMFLASH_SIM_PATH, directory);
    ASSERT_EQ(images.size(), 4u);
    std::vector<std::unique_ptr<Appliance>> appliances;
    std::ofstream list(directory / "targets.txt");
    list << "# the rack\n\n";
    for (int i = 0; i < 6; ++i) {
        appliances.push_back(std::make_unique<Appliance>());
        // Odd units speak RFC 2217 and even ones raw TCP. As the first two carry labels, rack-0
        // covers a labelled raw target and rack-1 a labelled RFC 2217 one.
        ASSERT_TRUE(appliances.back()->Start(i % 2 == 1, images));
        list << appliances.back()->url << (i < 2 ? "  rack-" + std::to_string(i) : "") << "   # switch\n";
    }
    // Picked while the six simulators already hold their ports, and nothing is started on it
    // afterwards.
    const std::string dead = "socket://127.0.0.1:" + std::to_string(support::FreeLoopbackPort());
    if (fleet.unreachable) list << dead << " dead\n";
    // The stream lives until the end of the test, so it has to be closed here: text still in its
    // buffer would be missing from the file the program reads.
    list.close();

    ChildProcess program;
    const std::string reportPath = directory / "report.jsonl";
    RunProgram(program, directory, {"/F", "--targets=" + directory / "targets.txt", "--jobs=2",
                                    "--report=" + reportPath});
    const std::string said = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), fleet.exit) << said;
    const std::vector<std::string> lines = ReportLines(reportPath);
    // The unreachable target gets a record too, so the count is 6 or 7.
    EXPECT_EQ(lines.size(), appliances.size() + (fleet.unreachable ? 1 : 0)) << ReadFileText(reportPath);
    for (std::size_t i = 0; i < appliances.size(); ++i) {
        Appliance& unit = *appliances[i];
        SCOPED_TRACE(unit.url);
        ASSERT_TRUE(unit.sim.WaitExit(kRunLimitMs));
        const nlohmann::json report = unit.Report();
        // Guards the lookups below: indexing a const json value that is not an object by key
        // throws, which would end the test without saying which report was bad.
        ASSERT_TRUE(report.is_object());
        EXPECT_EQ(report["reboots"], 2);
        ASSERT_EQ(report["images"].size(), images.size());
        for (const auto& image : report["images"]) {
            EXPECT_EQ(image["matches_expected"], true) << image.dump();
            EXPECT_EQ(image["missing_blocks"], 0) << image.dump();
        }
        // Records are matched by URL and not by position, since with two jobs the units need not
        // finish in the order of the list.
        const auto line = std::find_if(lines.begin(), lines.end(),
                                       [&](const std::string& l) { return ReportString(l, "device") == unit.url; });
        ASSERT_NE(line, lines.end());
        EXPECT_EQ(ReportNumber(*line, "exit_status"), 0) << *line;
    }
    // Piped, each unit's event after the time it came.
    EXPECT_TRUE(std::regex_search(said, std::regex("(^|\n)20[0-9][0-9]-[01][0-9]-[0-3][0-9]T[0-9:]{8}Z comflash: "
                                                   "rack-0: update complete, exit 0")))
        << said;
    EXPECT_EQ(ReadFileText(directory / "MfgLog-rack-0.txt"), "Pass 0\r\n");
    EXPECT_EQ(ReadFileText(directory / "MfgLog-rack-1.txt"), "Pass 0\r\n");
    if (!fleet.unreachable) {
        EXPECT_NE(said.find("station of 6 units: 6 passed, 0 did not, exit 0"), std::string::npos) << said;
        // Everything after this concerns the dead target, which exists only in the other fleet.
        return;
    }
    // A port not opened: the log says Fail as a single run's would.
    EXPECT_EQ(ReadFileText(directory / "MfgLog-dead.txt").rfind("Fail ", 0), 0u);
    // The seven units are the six appliances and the dead target. The station exits with 13, while
    // the dead unit's own record, checked at the end, has exit_status 1.
    EXPECT_NE(said.find("station of 7 units: 6 passed, 1 did not, exit 13"), std::string::npos) << said;
    // The summary's failures come first.
    const std::size_t head = said.find("\nPORT ");
    ASSERT_NE(head, std::string::npos) << said;
    // The second find gives the newline that ends the heading row. "\ndead " has to start at that
    // same newline, which makes dead the very first row under the heading and not just one
    // somewhere in the table.
    EXPECT_EQ(said.find("\ndead ", head), said.find('\n', head + 1)) << said;
    const auto line = std::find_if(lines.begin(), lines.end(),
                                   [&](const std::string& l) { return ReportString(l, "device") == dead; });
    ASSERT_NE(line, lines.end());
    EXPECT_EQ(ReportNumber(*line, "exit_status"), 1) << *line;
}

const Fleet kFleets[] = {
    {"AllReachable", false, 0},
    {"OneUnreachable", true, 13},
};

// The generator turns the parameter's name into the end of the test name, as in
// EveryTargetUpdatedWithFewerJobs/OneUnreachable. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Fleets, TargetsProgram, ::testing::ValuesIn(kFleets),
                         [](const ::testing::TestParamInfo<Fleet>& info) { return std::string(info.param.name); });

// A rollout stopped after about half, then resumed: every appliance is
// updated once overall, those that passed are skipped and counted.
TEST(TargetsProgram, ResumedRolloutUpdatesEachApplianceOnce) {
    ScratchDirectory directory;
    const std::map<std::string, std::string> images = MakeShortImages(COMFLASH_SIM_PATH, directory);
    ASSERT_EQ(images.size(), 4u);
    std::vector<std::unique_ptr<Appliance>> appliances;
    std::ofstream list(directory / "targets.txt");
    for (int i = 0; i < 6; ++i) {
        appliances.push_back(std::make_unique<Appliance>());
        ASSERT_TRUE(appliances.back()->Start(i % 2 == 0, images));
        list << appliances.back()->url << "\n";
    }
    list.close();
    const std::string reportPath = directory / "report.jsonl";
    // The order matters: the first run replaces the element at index 2, which must stay the --jobs
    // option. All three runs share one report path, through which --resume learns what has passed.
    const std::vector<std::string> args = {"/F", "--targets=" + directory / "targets.txt", "--jobs=2",
                                           "--report=" + reportPath, "--resume"};

    // One at a time, stopped once three have passed and the fourth is sending.
    ChildProcess first;
    first.CaptureErrors = true;
    std::vector<std::string> one = args;
    // With a single job the stopping point is known: three units passed, the fourth in transfer,
    // two not begun. With two jobs another unit could be under way or finished.
    one[2] = "--jobs=1";
    ASSERT_TRUE(first.Start(COMFLASH_BINARY, one, directory.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    std::string stopped;
    int passes = 0;
    // ReadLine also ends the loop when it returns false, so leaving it does not prove the stopping
    // point was reached; the check on passes after it does that, and prints what was read so far.
    for (std::string line; first.ReadLine(line, kRunLimitMs);) {
        stopped += line + "\n";
        if (line.find(": update complete, exit 0") != std::string::npos) ++passes;
        if (passes == 3 && line.find(": application ") != std::string::npos && line.find(" 10%") != std::string::npos)
            break;
    }
    ASSERT_EQ(passes, 3) << stopped;
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitExit(kRunLimitMs));
    // Appends what came after the last line read, because the message about units not started is
    // only printed once the program has been stopped.
    stopped += first.RestOfOutput();
    EXPECT_EQ(first.ExitStatus(), 10) << stopped;
    // Six units less three passed and one interrupted leaves two.
    EXPECT_NE(stopped.find("comflash: 2 units not started"), std::string::npos) << stopped;
    const std::size_t passed = 3;

    ChildProcess second;
    RunProgram(second, directory, args);
    const std::string said = second.RestOfOutput();
    EXPECT_EQ(second.ExitStatus(), 0) << said;
    EXPECT_NE(said.find("comflash: " + std::to_string(passed) + " skipped: passed before with these image files"),
              std::string::npos)
        << said;
    // The station counts only the units it still has to run: 6 - 3 = 3, among them the interrupted
    // one.
    EXPECT_NE(said.find("station of " + std::to_string(appliances.size() - passed) + " units: "), std::string::npos)
        << said;
    for (const auto& unit : appliances) {
        SCOPED_TRACE(unit->url);
        ASSERT_TRUE(unit->sim.WaitExit(kRunLimitMs));
        const nlohmann::json report = unit->Report();
        ASSERT_TRUE(report.is_object());
        // The total over both runs, as the simulators stay up in between. A unit that passed first
        // has its two from the first run, the others must also end at two.
        EXPECT_EQ(report["reboots"], 2) << report.dump();
        for (const auto& image : report["images"]) {
            // The interrupted unit's report may hold the transfer that was cut short. It cannot
            // match the expected file, so only completed images are compared.
            if (image["ended"] != "complete") continue;
            EXPECT_EQ(image["matches_expected"], true) << image.dump();
        }
    }
    // A third run has nothing left to do.
    ChildProcess third;
    RunProgram(third, directory, args);
    EXPECT_EQ(third.ExitStatus(), 0);
    EXPECT_NE(third.RestOfOutput().find("comflash: 6 skipped"), std::string::npos);
}

// The table's row for a family and version: its appliances and how many an update would change.
bool TableHas(const std::string& said, const std::string& family, const std::string& version, int count,
              int changed) {
    // Reads each line as four words, the last two of them numbers. Headings and messages fail the
    // extraction and are passed over. The first row with this family and version decides: a row "3
    // 1.2.3 3 3" satisfies a count of 3 and 3 changed, and with other numbers the result is false
    // at once.
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string f, v;
        int n = -1, c = -1;
        if (words >> f >> v >> n >> c && f == family && v == version) return n == count && c == changed;
    }
    return false;
}

// Appliances of several families and versions, and one nothing listens on:
// each is identified and nothing else is asked of it; the table counts them
// by family and version, and only those the images here would update.
TEST(TargetsProgram, SurveyCountsFamiliesAndVersions) {
    ScratchDirectory directory;
    const std::map<std::string, std::string> images = MakeShortImages(COMFLASH_SIM_PATH, directory);
    ASSERT_EQ(images.size(), 4u);
    const std::vector<std::vector<std::string>> profiles = {
        {"--app-version", "1.2.3"}, {"--app-version", "1.2.3"}, {"--app-version", "1.2.3"},
        {"--app-version", "1.4.0"}, {"--profile", "family8", "--app-version", "1.2.3"},
        {"--profile", "family8", "--app-version", "1.2.3"}, {"--profile", "family9", "--app-version", "2.0.1"},
    };
    std::vector<std::unique_ptr<Appliance>> appliances;
    std::ofstream list(directory / "targets.txt");
    for (std::size_t i = 0; i < profiles.size(); ++i) {
        appliances.push_back(std::make_unique<Appliance>());
        // No images are given, so no --expect is passed. A survey causes no reboots that would end
        // the simulators, so they leave through --idle-exit, set to 5 in place of 60 to keep the
        // wait short.
        ASSERT_TRUE(appliances.back()->Start(i % 2 == 0, {}, profiles[i], "5"));
        list << appliances.back()->url << " sw" << i << "\n";
    }
    list << "socket://127.0.0.1:" << support::FreeLoopbackPort() << " dead\n";
    list.close();

    ChildProcess program;
    const std::string reportPath = directory / "report.jsonl";
    // RunProgram would turn CaptureErrors on, so this run is started by hand with it off.
    program.CaptureErrors = false;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY,
                              {"--identify", "--targets=" + directory / "targets.txt", "--report=" + reportPath},
                              directory.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs));
    const std::string said = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 13) << said;
    // The first three profiles name no family and are counted under 3, as is the fourth with
    // version 1.4.0. The rows add up to 3 + 1 + 2 + 1 = 7 identified units, and dead makes the
    // eighth target.
    EXPECT_TRUE(TableHas(said, "3", "1.2.3", 3, 3)) << said;
    EXPECT_TRUE(TableHas(said, "3", "1.4.0", 1, 1)) << said;
    EXPECT_TRUE(TableHas(said, "8", "1.2.3", 2, 0)) << said;  // no image of its family here
    EXPECT_TRUE(TableHas(said, "9", "2.0.1", 1, 0)) << said;
    EXPECT_NE(said.find("not identified: dead: "), std::string::npos) << said;
    EXPECT_NE(said.find("survey of 8 targets: 7 identified, 1 not"), std::string::npos) << said;
    EXPECT_EQ(ReportLines(reportPath).size(), 8u) << ReadFileText(reportPath);
    for (const auto& unit : appliances) {
        SCOPED_TRACE(unit->url);
        ASSERT_TRUE(unit->sim.WaitExit(kRunLimitMs));
        const nlohmann::json report = unit->Report();
        ASSERT_TRUE(report.is_object());
        // No image, no reboot and no unexpected byte on the simulator's side together show that
        // the survey asked for nothing beyond identification.
        EXPECT_TRUE(report["images"].empty()) << report.dump();
        EXPECT_EQ(report["reboots"], 0);
        EXPECT_EQ(report["unexpected_bytes"], 0);
    }
}

// A targets file or a --jobs a station cannot run: 64 before anything is
// opened, the file and line named.
TEST(TargetsProgram, BadListsAreUsageErrors) {
    struct Case {
        const char* name;
        const char* file;  // the targets file's text
        std::vector<std::string> more;
        const char* said;  // after "comflash: "
    };
    const Case cases[] = {
        {"three words", "# ok\nsocket://127.0.0.1:1 a b\n", {}, "--targets: LIST:2: more than a port and a label"},
        {"no port in a URL", "\nsocket://127.0.0.1\n", {}, "--targets: LIST:2: socket://127.0.0.1: "},
        {"unknown scheme", "ftp://127.0.0.1:5\n", {}, "--targets: LIST:1: ftp://127.0.0.1:5: "},
        {"same host and port", "socket://127.0.0.1:7001\n# x\nrfc2217://127.0.0.1:7001 b\n", {},
         "--targets: LIST:3: rfc2217://127.0.0.1:7001: the same target as line 1"},
        {"host in another case", "socket://LocalHost:7001\nsocket://localhost:7001\n", {},
         "--targets: LIST:2: socket://localhost:7001: the same target as line 1"},
        {"beside --port", "socket://127.0.0.1:7002\n", {"--port=rfc2217://127.0.0.1:7002"},
         "--targets: LIST:1: socket://127.0.0.1:7002: the same target as --port=rfc2217://127.0.0.1:7002"},
        {"only comments", "# nothing\n\n   \n", {}, "--targets=LIST: no target in the file"},
        {"jobs zero", "socket://127.0.0.1:7003\n", {"--jobs=0"}, "--jobs=0: not a count from 1 to 256"},
        {"jobs too many", "socket://127.0.0.1:7003\n", {"--jobs=257"}, "--jobs=257: not a count from 1 to 256"},
        {"resume without a report", "socket://127.0.0.1:7003\n", {"--resume"},
         "--resume reads the records of --report=FILE"},
        {"resume on standard output", "socket://127.0.0.1:7003\n", {"--resume", "--report=-"},
         "--resume reads the records of --report=FILE"},
        {"survey with a trace", "socket://127.0.0.1:7003\n", {"--identify", "/D"},
         "--identify of several targets keeps no debug trace"},
        {"survey of a bad list", "socket://127.0.0.1:7003 a b\n", {"--identify"},
         "--targets: LIST:1: more than a port and a label"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDirectory directory;
        const std::string path = directory / "list.txt";
        // The range stops before the terminating zero, so the file holds exactly the text of the
        // case.
        ASSERT_TRUE(WriteFile(path, std::vector<std::uint8_t>(c.file, c.file + std::string(c.file).size())));
        std::vector<std::string> args = {"/F", "--targets=" + path};
        args.insert(args.end(), c.more.begin(), c.more.end());
        ChildProcess program;
        RunProgram(program, directory, args);
        std::string said = program.RestOfOutput();
        EXPECT_EQ(program.ExitStatus(), 64) << said;
        std::string expected = std::string("comflash: ") + c.said;
        const std::size_t list = expected.find("LIST");
        // The file's path is only known at run time, so it is put in for the four letters LIST
        // here. The --jobs, --resume and trace cases have no LIST, and replace with npos would
        // throw.
        if (list != std::string::npos) expected.replace(list, 4, path);
        EXPECT_NE(said.find(expected), std::string::npos) << said;
    }
    // Without /F a list has nothing to do.
    ScratchDirectory directory;
    ASSERT_TRUE(WriteFile(directory / "list.txt", std::vector<std::uint8_t>{'a', '\n'}));
    ChildProcess program;
    RunProgram(program, directory, {"--targets=" + directory / "list.txt"});
    EXPECT_EQ(program.ExitStatus(), 64);
    EXPECT_NE(program.RestOfOutput().find("updated with /F only"), std::string::npos);
}

// Thirty-two appliances behind one port server, raw and RFC 2217 mixed,
// eight at a time, stopped after about half and resumed: those that passed
// are skipped and get nothing more, the rest are updated, every image whole.
TEST(TargetsProgram, ARackBehindOnePortServerStoppedAndResumed) {
    constexpr int kUnits = 32;
    ScratchDirectory directory;
    const std::map<std::string, std::string> images = MakeShortImages(COMFLASH_SIM_PATH, directory);
    ASSERT_EQ(images.size(), 4u);
    // Locals are destroyed in reverse order, so the port server goes first, then the simulators,
    // and last the directories they report into.
    std::vector<std::unique_ptr<ScratchDirectory>> reports;
    std::vector<std::unique_ptr<SimSession>> sims;
    std::vector<std::string> ptys;
    for (int i = 0; i < kUnits; ++i) {
        // More reboots than two runs ask, so a unit stopped mid-run is still there for the next.
        std::vector<std::string> args = {"--baud", "0", "--reboots", "9"};
        for (const auto& [kind, path] : images) args.insert(args.end(), {"--expect", kind + "=" + path});
        reports.push_back(std::make_unique<ScratchDirectory>());
        sims.push_back(std::make_unique<SimSession>());
        ASSERT_TRUE(sims.back()->Start(COMFLASH_SIM_PATH, args, *reports.back(), 200));
        // The position in ptys is the unit's number; server.Url is later asked for the same index,
        // which ties each URL to its simulator.
        ptys.push_back(sims.back()->Pty());
    }
    ScratchDirectory serverDirectory;
    support::Ser2net server;
    ASSERT_TRUE(server.Start(ptys, false, serverDirectory.Path()));
    // Leads from the device field of a report record back to the simulator's index.
    std::map<std::string, int> unitOf;
    {
        // The enclosing block closes the stream, so the list is complete on disk before the
        // program starts.
        std::ofstream list(directory / "rack.txt");
        for (int i = 0; i < kUnits; ++i) {
            const std::string url = server.Url(i % 2 == 0 ? "rfc2217" : "socket", static_cast<std::size_t>(i));
            unitOf[url] = i;
            list << url << " sw-" << i << "\n";
        }
    }
    const std::string reportPath = directory / "rollout.jsonl";
    const std::vector<std::string> args = {"/F", "--targets=" + directory / "rack.txt", "--jobs=8",
                                           "--report=" + reportPath, "--resume"};

    ChildProcess first;
    first.CaptureErrors = true;
    ASSERT_TRUE(first.Start(COMFLASH_BINARY, args, directory.Path(), {"DISPLAY=", "WAYLAND_DISPLAY="}, true));
    std::string said;
    int passes = 0;
    // The count is tested before ReadLine, so after the 16th pass no further line is waited for
    // and the stop follows at once.
    for (std::string line; passes < kUnits / 2 && first.ReadLine(line, kRunLimitMs);) {
        said += line + "\n";
        if (line.find(": update complete, exit 0") != std::string::npos) ++passes;
    }
    ASSERT_EQ(passes, kUnits / 2) << said;
    first.Signal(SIGTERM);
    ASSERT_TRUE(first.WaitExit(kRunLimitMs));
    said += first.RestOfOutput();
    ASSERT_EQ(first.ExitStatus(), 10) << said;
    std::vector<bool> passedFirst(kUnits, false);
    int passedCount = 0;
    for (const std::string& line : ReportLines(reportPath)) {
        // Without this check, looking up an unknown URL with operator[] would insert it with the
        // value 0 and mark unit 0 as passed.
        ASSERT_EQ(unitOf.count(ReportString(line, "device")), 1u) << line;
        if (ReportNumber(line, "exit_status") != 0) continue;
        passedFirst[static_cast<std::size_t>(unitOf[ReportString(line, "device")])] = true;
        ++passedCount;
    }
    // Other jobs may still finish between the 16th pass and the stop, so the number is taken from
    // the report and may be above 16. It must stay below 32, or the second run would have nothing
    // to resume.
    ASSERT_GE(passedCount, kUnits / 2);
    ASSERT_LT(passedCount, kUnits) << said;

    ChildProcess second;
    RunProgram(second, directory, args);
    said = second.RestOfOutput();
    EXPECT_EQ(second.ExitStatus(), 0) << said;
    EXPECT_NE(said.find("comflash: " + std::to_string(passedCount) + " skipped: passed before with these image files"),
              std::string::npos)
        << said;
    for (std::size_t i = 0; i < sims.size(); ++i) {
        SCOPED_TRACE("sw-" + std::to_string(i) + (passedFirst[i] ? " passed first" : ""));
        // These simulators are started with nine reboots and a passed unit has used two, so they
        // are ended here before their reports are read.
        sims[i]->Finish(0);
        const nlohmann::json report = nlohmann::json::parse(sims[i]->Report(), nullptr, false);
        ASSERT_TRUE(report.is_object());
        // Only units that passed first have a fixed count. One stopped part-way may have rebooted
        // in the first run already and does so again in the second.
        if (passedFirst[i]) {
            EXPECT_EQ(report["reboots"], 2) << report.dump();
        }
        for (const auto& [kind, path] : images) {
            int sent = 0;
            bool lastMatches = false;
            for (const auto& image : report["images"]) {
                if (image["kind"] != kind) continue;
                ++sent;
                // Overwritten by each transfer of this kind, so the last one decides: a transfer
                // cut short in the first run is made good by a whole one in the second. A kind
                // that was never sent leaves it false.
                lastMatches = image["matches_expected"] == true && image["missing_blocks"] == 0;
            }
            EXPECT_TRUE(lastMatches) << kind << " " << report.dump();
            if (passedFirst[i]) {
                // Exactly one transfer of each kind shows that the resumed run sent this unit
                // nothing.
                EXPECT_EQ(sent, 1) << kind << " " << report.dump();
            }
        }
    }
}

}  // namespace
}  // namespace faults
