// The --report line of the shipped program: one JSON object per run, read
// back with a JSON parser and held against the simulator's own report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it

// The default profile's application image, for the C locale.
std::string AppName() { return FirmwareCatalogue::ApplicationImage(3, 2, 0); }

struct ReportCase {
    const char* name;
    int blocks;                 // the application image's size; 0: no image
    std::vector<std::string> simArgs;
    bool terminate;             // SIGTERM once block 30 arrived
    int exitStatus;
    const char* outcome;        // of the application image
    const char* mfgLog;         // nullptr: none
    long resends;
};

void PrintTo(const ReportCase& c, std::ostream* out) { *out << c.name; }

class ProgramReport : public ::testing::TestWithParam<ReportCase> {};

// Waits (bounded) until the simulator's timestamps name that block.
bool WaitForBlock(ChildProcess& program, const std::string& timestamps, const std::string& line) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRunLimitMs);
    while (ReadFileText(timestamps).find(line) == std::string::npos) {
        if (std::chrono::steady_clock::now() > limit || !program.Running()) return false;
        usleep(20000);  // a file another process writes: nothing to block on
    }
    return true;
}

TEST_P(ProgramReport, OneLineOfJsonPerRun) {
    const ReportCase& c = GetParam();
    ScratchDirectory directory;
    std::vector<std::string> simArgs = c.simArgs;
    if (c.blocks > 0) {
        ASSERT_TRUE(WriteFile(directory / AppName(), MakeImage(static_cast<std::size_t>(c.blocks) * 128, 3)));
        simArgs.insert(simArgs.end(), {"--expect", "app=" + (directory / AppName())});
    }
    const std::string timestamps = directory / "timestamps.txt";
    simArgs.insert(simArgs.end(), {"--baud", "115200", "--timestamps", timestamps});
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, simArgs, directory, 20));
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--report=runs.jsonl"}, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty()},
                              true));
    if (c.terminate) {
        ASSERT_TRUE(WaitForBlock(program, timestamps, "app 30 "));
        program.Signal(SIGTERM);
    }
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    EXPECT_EQ(program.ExitStatus(), c.exitStatus) << program.RestOfOutput();
    sim.Finish(1000);

    const std::string text = ReadFileText(directory / "runs.jsonl");
    ASSERT_FALSE(text.empty());
    ASSERT_EQ(text.back(), '\n');
    ASSERT_EQ(text.find('\n'), text.size() - 1) << "more than one line:\n" << text;
    const nlohmann::json run = nlohmann::json::parse(text, nullptr, false);
    ASSERT_FALSE(run.is_discarded()) << text;
    EXPECT_EQ(run["program"], "comflash");
    EXPECT_EQ(run["version"], COMFLASH_VERSION);
    EXPECT_EQ(run["mode"], "update");
    EXPECT_EQ(run["exit_status"], c.exitStatus);
    EXPECT_EQ(run["port"], "COM1");
    EXPECT_EQ(run["device"], sim.Pty());
    EXPECT_EQ(run["start"].get<std::string>().size(), 24u) << run["start"];  // 2027-01-03T02:46:29.227Z
    EXPECT_EQ(run["start"].get<std::string>().back(), 'Z');
    EXPECT_GE(run["end"].get<std::string>(), run["start"].get<std::string>());
    EXPECT_TRUE(run["duration_s"].is_number());
    const nlohmann::json& id = run["identification"];
    EXPECT_EQ(id["product_id"], 3);
    EXPECT_EQ(id["family"], 3);
    EXPECT_EQ(id["application_version"], "2.0.7");
    EXPECT_EQ(id["brand_index"], 2);
    EXPECT_EQ(id["application_image"], AppName());
    if (c.mfgLog == nullptr) {
        EXPECT_TRUE(run["mfglog"].is_null()) << run["mfglog"];
    } else {
        EXPECT_EQ(run["mfglog"], c.mfgLog);
        EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), std::string(c.mfgLog) + "\r\n");
    }

    ASSERT_EQ(run["images"].size(), 4u) << text;
    const nlohmann::json& app = run["images"][0];
    EXPECT_EQ(app["kind"], "application");
    EXPECT_EQ(app["file"], AppName());
    EXPECT_EQ(app["outcome"], c.outcome) << text;
    EXPECT_EQ(app["resends"], c.resends) << text;
    const std::string simApp = ReportImage(sim.Report(), "app");
    if (c.blocks > 0) {
        EXPECT_EQ(app["size"], c.blocks * 128);
        // The file's hash, as the simulator computed it from the file it expects.
        EXPECT_EQ(app["sha256"], ReportString(simApp, "expected_sha256")) << sim.Report();
        if (std::string(c.outcome) == "sent") {
            EXPECT_EQ(app["sha256"], ReportString(simApp, "sha256"));
        }
        EXPECT_GE(app["blocks_sent"].get<long>(), ReportNumber(simApp, "blocks") > 0 ? 1 : 0);
    } else {
        EXPECT_TRUE(app["sha256"].is_null());
        EXPECT_EQ(app["reason"], "no such file");
        EXPECT_EQ(app["blocks_sent"], 0);
    }
}

const ReportCase kReportCases[] = {
    {"Pass", 20, {}, false, 0, "sent", "Pass 0", 0},
    {"CancelledByTimeOuts", 100, {"--stop-after", "app:10"}, false, 9, "not completed", "Fail 9", 2},
    {"ImageNotLoaded", 0, {}, false, 4, "not loaded", "Fail 4", 0},
    {"Terminated", 256, {}, true, 10, "not completed", nullptr, 0},
};

INSTANTIATE_TEST_SUITE_P(Runs, ProgramReport, ::testing::ValuesIn(kReportCases),
                         [](const ::testing::TestParamInfo<ReportCase>& info) { return std::string(info.param.name); });

// A report that cannot be written is said on standard error and ends 12, as
// for MfgLog.txt; --identify writes its line too (no transfers in it).
TEST(ProgramReportFile, UnwritableAndIdentify) {
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
    const std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                                                  "COMFLASH_COM1=" + sim.Pty()};
    {
        ChildProcess program;
        program.CaptureErrors = true;
        const std::string unwritable = directory / "no-such-folder/runs.jsonl";
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"/F", "--report=" + unwritable}, directory.Path(), environment,
                                  true));
        ASSERT_TRUE(program.WaitExit(kRunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 12);
        const std::string errors = program.RestOfOutput();
        EXPECT_NE(errors.find("comflash: cannot write the run report " + unwritable + ": No such file or directory"),
                  std::string::npos)
            << errors;
    }
    {
        ChildProcess program;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--identify", "--report=probe.jsonl"}, directory.Path(),
                                  environment, true));
        ASSERT_TRUE(program.WaitExit(kRunLimitMs));
        EXPECT_EQ(program.ExitStatus(), 0);
        const nlohmann::json probe = nlohmann::json::parse(ReadFileText(directory / "probe.jsonl"), nullptr, false);
        ASSERT_FALSE(probe.is_discarded());
        EXPECT_EQ(probe["mode"], "identify");
        EXPECT_EQ(probe["exit_status"], 0);
        EXPECT_FALSE(probe.contains("images"));
        EXPECT_EQ(probe["planned_images"].size(), 4u);
        EXPECT_EQ(probe["identification"]["family"], 3);
    }
    sim.Finish(1000);
}

// The default product's images by kind, as the catalogue names them.
struct NamedImages {
    std::string app = AppName();
    std::string settings = SettingsImageCandidates[0];
    std::string graphics = FirmwareCatalogue::GraphicsChipImage(3, 2);
    std::string subsystem = FirmwareCatalogue::SubsystemImage(3, 2);
};

struct RequireCase {
    const char* name;
    std::vector<std::string> missing;  // kinds whose file is left out
    bool sameVersion;                  // the application image holds the version the appliance runs
    std::vector<std::string> simArgs;
    bool require;                      // --require-all-images
    int exitStatus;
    const char* mfgLog;
    bool allImagesSent;
};

void PrintTo(const RequireCase& c, std::ostream* out) { *out << c.name; }

class RequireAllImages : public ::testing::TestWithParam<RequireCase> {};

// Small images of every kind the catalogue names, but those left out.
void WriteImages(const ScratchDirectory& directory, const std::vector<std::string>& missing, bool sameVersion) {
    const NamedImages names;
    const std::pair<std::string, std::string> kinds[] = {
        {"app", names.app}, {"settings", names.settings}, {"graphics", names.graphics}, {"subsystem", names.subsystem}};
    unsigned seed = 10;
    for (const auto& [kind, file] : kinds) {
        if (std::find(missing.begin(), missing.end(), kind) != missing.end()) continue;
        std::vector<unsigned char> bytes = MakeImage(16 * 128, ++seed);
        if (kind == "app" && sameVersion) {
            bytes[12] = 2;  // the simulator's application version, 2.0.7
            bytes[13] = 0;
            bytes[14] = 7;
        }
        ASSERT_TRUE(WriteFile(directory / file, bytes)) << file;
    }
}

// A file that cannot be loaded is never fatal by default; with the option a
// pass whose named images did not all go whole ends 11, and the record says
// for every run whether they did.
TEST_P(RequireAllImages, FailsAPassThatSentNotEveryImage) {
    const RequireCase& c = GetParam();
    ScratchDirectory directory;
    WriteImages(directory, c.missing, c.sameVersion);
    std::vector<std::string> simArgs = c.simArgs;
    simArgs.insert(simArgs.end(), {"--baud", "0"});
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, simArgs, directory, 20));
    std::vector<std::string> args = {"--port=" + sim.Pty(), "/F", "--report=runs.jsonl"};
    if (c.require) args.push_back("--require-all-images");
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(),
                              {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C"}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string errors = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), c.exitStatus) << errors;
    sim.Finish(1000);
    // MfgLog.txt keeps what the run concluded, whatever the option made of it.
    EXPECT_EQ(ReadFileText(directory / "MfgLog.txt"), std::string(c.mfgLog) + "\r\n");
    EXPECT_NE(errors.find(", exit " + std::to_string(c.exitStatus) + ", MfgLog.txt \"" + c.mfgLog + "\""),
              std::string::npos)
        << errors;
    EXPECT_EQ(errors.find("not every image sent") != std::string::npos, c.exitStatus == 11) << errors;

    const nlohmann::json run = nlohmann::json::parse(ReadFileText(directory / "runs.jsonl"), nullptr, false);
    ASSERT_FALSE(run.is_discarded());
    ASSERT_TRUE(run.contains("all_images_sent")) << run;
    EXPECT_EQ(run["all_images_sent"], c.allImagesSent) << run;
    EXPECT_EQ(run["exit_status"], c.exitStatus);
    EXPECT_EQ(run["mfglog"], c.mfgLog);
}

const RequireCase kRequireCases[] = {
    {"AllSent", {}, false, {}, false, 0, "Pass 0", true},
    {"AllSentRequired", {}, false, {}, true, 0, "Pass 0", true},
    {"ApplicationMissing", {"app"}, false, {}, false, 0, "Pass 0", false},
    {"ApplicationMissingRequired", {"app"}, false, {}, true, 11, "Pass 0", false},
    {"SettingsMissingRequired", {"settings"}, false, {}, true, 11, "Pass 0", false},
    {"GraphicsAndSubsystemMissingRequired", {"graphics", "subsystem"}, false, {}, true, 11, "Pass 0", false},
    // Nothing is sent when no update is required: not every image went.
    {"NoUpdateRequired", {}, true, {}, false, 0, "Pass 7", false},
    {"NoUpdateRequiredRequired", {}, true, {}, true, 11, "Pass 7", false},
    // A run that fails keeps its own status.
    {"NoProductRequired", {"app"}, false, {"--profile", "silent"}, true, 3, "Fail 3", false},
    {"NothingLoadedRequired", {"app", "settings", "graphics", "subsystem"}, false, {}, true, 4, "Fail 4", false},
};

INSTANTIATE_TEST_SUITE_P(Runs, RequireAllImages, ::testing::ValuesIn(kRequireCases),
                         [](const ::testing::TestParamInfo<RequireCase>& info) { return std::string(info.param.name); });

// A station's units are single runs: each one a graphics chip image short
// ends 11, and so the station 13; each line says what was not sent.
TEST(RequireAllImagesStation, EveryUnitJudgedAlike) {
    ScratchDirectory directory;
    WriteImages(directory, {"graphics"}, false);
    SimSession first;
    SimSession second;
    ASSERT_TRUE(first.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory.Path(), 20, "sim-1.json"));
    ASSERT_TRUE(second.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory.Path(), 20, "sim-2.json"));
    ChildProcess program;
    program.CaptureErrors = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY,
                              {"/F", "--port=" + first.Pty(), "--port=" + second.Pty(), "--require-all-images",
                               "--report=runs.jsonl"},
                              directory.Path(), {"LANG=C", "LC_ALL=C"}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string errors = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 13) << errors;
    first.Finish(1000);
    second.Finish(1000);
    const std::string text = ReadFileText(directory / "runs.jsonl");
    std::istringstream lines(text);
    int count = 0;
    for (std::string line; std::getline(lines, line); ++count) {
        const nlohmann::json run = nlohmann::json::parse(line, nullptr, false);
        ASSERT_FALSE(run.is_discarded()) << line;
        EXPECT_EQ(run["exit_status"], 11) << line;
        EXPECT_EQ(run["all_images_sent"], false) << line;
        EXPECT_EQ(run["images"][2]["outcome"], "not loaded") << line;
    }
    EXPECT_EQ(count, 2) << text;
    EXPECT_NE(errors.find("2 did not, exit 13"), std::string::npos) << errors;
}

// The simulator's sample images for a language are the ones comflash picks
// for it: both take the language by the same names.
TEST(ProgramLanguages, TheSimulatorsImagesAreTheOnesComflashPicks) {
    for (const char* language : {"fr", "ja", "dutch"}) {
        ScratchDirectory directory;
        ChildProcess maker;
        ASSERT_TRUE(maker.Start(COMFLASH_SIM_PATH, {"--make-images", directory.Path(), "--language", language},
                                directory.Path(), {}, true));
        std::string line;
        ASSERT_TRUE(maker.ReadLine(line, kStartWaitMs)) << language;
        ASSERT_TRUE(maker.WaitExit(kRunLimitMs));
        ASSERT_EQ(maker.ExitStatus(), 0) << language;
        ASSERT_EQ(line.rfind("app ", 0), 0u) << line;
        const std::string app = line.substr(4, line.find(' ', 4) - 4);

        SimSession sim;
        ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(COMFLASH_BINARY,
                                {"--identify", "--port=" + sim.Pty(), std::string("--language=") + language,
                                 "--report=probe.jsonl"},
                                directory.Path(), {"LANG=C", "LC_ALL=C"}, true));
        ASSERT_TRUE(probe.WaitExit(kRunLimitMs));
        EXPECT_EQ(probe.ExitStatus(), 0) << language;
        sim.Finish(1000);
        const nlohmann::json run = nlohmann::json::parse(ReadFileText(directory / "probe.jsonl"), nullptr, false);
        ASSERT_FALSE(run.is_discarded()) << language;
        EXPECT_EQ(run["planned_images"][0]["file"], app) << language;
        EXPECT_EQ(run["planned_images"][0]["loadable"], true) << language;
    }
    // An unknown name is refused by both, naming the ones taken.
    for (const std::string& program : {std::string(COMFLASH_SIM_PATH), std::string(COMFLASH_BINARY)}) {
        ChildProcess refused;
        refused.CaptureErrors = true;
        const std::vector<std::string> args = program == COMFLASH_BINARY
                                                  ? std::vector<std::string>{"--language=klingon"}
                                                  : std::vector<std::string>{"--make-images", ".", "--language",
                                                                             "klingon"};
        ASSERT_TRUE(refused.Start(program, args, "/", {}, true));
        ASSERT_TRUE(refused.WaitExit(kRunLimitMs));
        EXPECT_NE(refused.ExitStatus(), 0) << program;
        EXPECT_NE(refused.RestOfOutput().find("unknown language"), std::string::npos) << program;
    }
}

// A short run that passes: its simulator, and the program with `args` in
// the simulator's folder, its standard error kept.
struct PassingRun {
    ScratchDirectory directory;
    SimSession sim;
    ChildProcess program;

    void Start(const std::vector<std::string>& args, int blocks = 20, const std::string& byteTrace = "") {
        ASSERT_TRUE(WriteFile(directory / AppName(), MakeImage(static_cast<std::size_t>(blocks) * 128, 5)));
        ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "115200", "--expect", "app=" + (directory / AppName())},
                              directory, 20));
        std::vector<std::string> environment = {"QT_QPA_PLATFORM=offscreen", "LANG=C", "LC_ALL=C",
                                                "COMFLASH_COM1=" + sim.Pty()};
        if (!byteTrace.empty()) environment.push_back("COMFLASH_BYTE_TRACE=" + byteTrace);
        program.CaptureErrors = true;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, directory.Path(), environment, true));
    }
    // Ends by itself, by no signal; returns what it said.
    std::string Ends(int status) {
        EXPECT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
        const std::string said = program.RestOfOutput();
        EXPECT_LT(program.ExitStatus(), 128) << "ended by signal " << program.ExitStatus() - 128 << "\n" << said;
        EXPECT_EQ(program.ExitStatus(), status) << said;
        return said;
    }
    bool ImageArrivedWhole() {
        sim.Finish(kStartWaitMs);
        return ReportFlag(ReportImage(sim.Report(), "app"), "matches_expected");
    }
};

// The one record among `text`'s lines (others are standard error's), parsed.
nlohmann::json RecordIn(const std::string& text) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line))
        if (!line.empty() && line[0] == '{') return nlohmann::json::parse(line, nullptr, false);
    return nlohmann::json::value_t::discarded;
}

enum class Destination { StandardOutputPipe, DevNull, FifoWithReader, FifoWithoutReader };

struct DestinationCase {
    const char* name;
    Destination where;
    int exitStatus;
};

void PrintTo(const DestinationCase& c, std::ostream* out) { *out << c.name; }

class ReportDestination : public ::testing::TestWithParam<DestinationCase> {};

// A pipe, a FIFO and a device take the line as a file does (there is no disk
// to flush them to); a FIFO that nobody reads is refused at once, with the
// cause, instead of holding the program in its open.
TEST_P(ReportDestination, TakesTheLineOrSaysWhyAtOnce) {
    const DestinationCase& c = GetParam();
    PassingRun run;
    const std::string fifo = run.directory / "runs.fifo";
    int reader = -1;
    const std::string target = c.where == Destination::StandardOutputPipe ? "/dev/stdout"
                         : c.where == Destination::DevNull          ? "/dev/null"
                                                                    : fifo;
    if (c.where == Destination::FifoWithReader || c.where == Destination::FifoWithoutReader) {
        ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    }
    // Held open for reading and writing, the FIFO has a reader before the
    // program comes, and the line waits in it until read here.
    if (c.where == Destination::FifoWithReader) {
        reader = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(reader, 0);
    }
    run.Start({"/F", "--report=" + target});
    const std::string said = run.Ends(c.exitStatus);
    EXPECT_TRUE(run.ImageArrivedWhole()) << run.sim.Report();
    switch (c.where) {
        case Destination::StandardOutputPipe: {
            const nlohmann::json record = RecordIn(said);
            ASSERT_FALSE(record.is_discarded()) << said;
            EXPECT_EQ(record["exit_status"], 0);
            break;
        }
        case Destination::FifoWithReader: {
            char bytes[16384];
            const ssize_t got = read(reader, bytes, sizeof bytes);
            close(reader);
            ASSERT_GT(got, 0);
            const std::string line(bytes, static_cast<std::size_t>(got));
            EXPECT_EQ(line.find('\n'), line.size() - 1) << line;
            const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
            ASSERT_FALSE(record.is_discarded()) << line;
            EXPECT_EQ(record["exit_status"], 0);
            break;
        }
        case Destination::FifoWithoutReader:
            EXPECT_NE(said.find("comflash: cannot write the run report " + fifo + ": a FIFO that no program reads"),
                      std::string::npos)
                << said;
            break;
        case Destination::DevNull:
            break;
    }
    if (c.exitStatus == 0) {
        EXPECT_EQ(said.find("cannot write the run report"), std::string::npos) << said;
    }
}

const DestinationCase kDestinationCases[] = {
    {"StandardOutputThroughAPipe", Destination::StandardOutputPipe, 0},
    {"DevNull", Destination::DevNull, 0},
    {"FifoWithAReader", Destination::FifoWithReader, 0},
    {"FifoWithoutAReader", Destination::FifoWithoutReader, 12},
};

INSTANTIATE_TEST_SUITE_P(Kinds, ReportDestination, ::testing::ValuesIn(kDestinationCases),
                         [](const ::testing::TestParamInfo<DestinationCase>& info) { return std::string(info.param.name); });

// Every line of `text` is a JSON object; how many there are.
int ParsedLines(const std::string& text) {
    if (text.empty() || text.back() != '\n') return -1;
    std::istringstream lines(text);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) {
        if (nlohmann::json::parse(line, nullptr, false).is_discarded()) return -1;
        ++count;
    }
    return count;
}

// A line the file cannot take whole (the file-size limit or a full disk cuts
// the write) is taken back: the file is as it was, and the next run's line
// follows the earlier ones, parseable.
TEST(ProgramReportFile, ACutLineIsTakenBack) {
    PassingRun first;
    PassingRun second;
    const std::string path = first.directory / "runs.jsonl";
    const std::string before = "{\"earlier\":1}\n";
    ASSERT_TRUE(WriteFile(path, std::vector<unsigned char>(before.begin(), before.end())));
    first.program.FileSizeLimit = static_cast<long>(before.size()) + 100;  // room for a part of the line
    first.Start({"/F", "--report=runs.jsonl"});
    const std::string said = first.Ends(12);
    EXPECT_NE(said.find("comflash: cannot write the run report runs.jsonl: " + std::string(std::strerror(EFBIG))),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFileText(path), before);
    EXPECT_TRUE(first.ImageArrivedWhole());

    second.Start({"/F", "--report=" + path});
    second.Ends(0);
    const std::string after = ReadFileText(path);
    EXPECT_EQ(after.rfind(before, 0), 0u) << after;
    EXPECT_EQ(ParsedLines(after), 2) << after;
}

// A file an earlier writer left in mid-line gets the next line on a line of
// its own: the fragment stays what it was, the record parses.
TEST(ProgramReportFile, AFileEndingMidLineGetsANewLine) {
    PassingRun run;
    const std::string path = run.directory / "runs.jsonl";
    const std::string fragment = "{\"program\":\"comflash\",\"ver";
    ASSERT_TRUE(WriteFile(path, std::vector<unsigned char>(fragment.begin(), fragment.end())));
    run.Start({"/F", "--report=runs.jsonl"});
    run.Ends(0);
    const std::string text = ReadFileText(path);
    ASSERT_EQ(text.rfind(fragment + "\n", 0), 0u) << text;
    EXPECT_EQ(ParsedLines(text.substr(fragment.size() + 1)), 1) << text;
}

// Under a file-size limit (ulimit -f) a write past it fails instead of
// ending the program: the byte trace, written all through the image, stops
// at the limit, the transfer goes on to its end, and a record that cannot be
// written ends the program 12.
TEST(ProgramReportFile, AFileSizeLimitEndsNoRunMidImage) {
    PassingRun run;
    constexpr long kLimit = 16384;  // a fraction of the image's trace
    const std::string path = run.directory / "runs.jsonl";
    const std::string full(static_cast<std::size_t>(kLimit) - 1, 'x');
    ASSERT_TRUE(WriteFile(path, std::vector<unsigned char>(full.begin(), full.end())));
    run.program.FileSizeLimit = kLimit;
    run.program.FileSizeSignalDefault = true;
    run.Start({"/F", "--report=runs.jsonl"}, 400, "bytes.txt");
    const std::string said = run.Ends(12);
    EXPECT_TRUE(run.ImageArrivedWhole()) << run.sim.Report();
    EXPECT_EQ(ReportNumber(run.sim.Report(), "reboots"), 2) << run.sim.Report();
    EXPECT_EQ(ReadFileText(run.directory / "bytes.txt").size(), static_cast<std::size_t>(kLimit));
    EXPECT_NE(said.find("comflash: cannot write the run report runs.jsonl: " + std::string(std::strerror(EFBIG))),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFileText(path), full);
    EXPECT_EQ(ReadFileText(run.directory / "MfgLog.txt"), "Pass 0\r\n");
}

// The probe's record under a file-size limit: refused like a run's, with 12
// and the cause, never a program ended by the limit's signal.
TEST(ProgramReportFile, AFileSizeLimitEndsNoProbe) {
    ScratchDirectory directory;
    SimSession sim;
    ASSERT_TRUE(sim.Start(COMFLASH_SIM_PATH, {"--baud", "0"}, directory, 20));
    constexpr long kLimit = 4096;
    const std::string path = directory / "probe.jsonl";
    const std::string full(static_cast<std::size_t>(kLimit), 'x');
    ASSERT_TRUE(WriteFile(path, std::vector<unsigned char>(full.begin(), full.end())));
    ChildProcess program;
    program.CaptureErrors = true;
    program.FileSizeLimit = kLimit;
    program.FileSizeSignalDefault = true;
    ASSERT_TRUE(program.Start(COMFLASH_BINARY, {"--identify", "--report=probe.jsonl"}, directory.Path(),
                              {"LANG=C", "LC_ALL=C", "COMFLASH_COM1=" + sim.Pty()}, true));
    ASSERT_TRUE(program.WaitExit(kRunLimitMs)) << "comflash hung";
    const std::string said = program.RestOfOutput();
    EXPECT_EQ(program.ExitStatus(), 12) << said;
    EXPECT_NE(said.find("comflash: cannot write the run report probe.jsonl: " + std::string(std::strerror(EFBIG))),
              std::string::npos)
        << said;
    EXPECT_EQ(ReadFileText(path), full);
    sim.Finish(1000);
}

}  // namespace
}  // namespace faults
