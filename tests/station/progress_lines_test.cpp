// A single /F run and a station unit tell their progress through the same
// printer: against the simulator, the lines each writes (the single run on
// standard error, the unit into its queue) are the same lines, the unit's
// with its name before them.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "app/stderr_report.h"
#include "catalogue/firmware_catalogue.h"
#include "engine/progress_printer.h"
#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "engine_harness.h"
#include "platform/port_factory.h"
#include "station/station_unit.h"

namespace {

using namespace harness;

// Runs one update twice for each image size, first through an UpdateRun whose ProgressPrinter
// writes to a captured standard error, then through a StationUnit whose queue is drained with
// TakeLine. Each half starts a simulator with its own report folder, but both read the same images
// folder. Both also change the process's current directory, so they run one after the other. The
// single run's lines are checked against fixed text first and then serve as the expected value for
// the unit's, index by index.
constexpr std::uint8_t English = 0;

// Lets the test thread sleep until the run reports its end. The flag stays set under the mutex, so
// an end that comes before WaitForEnd is called is not lost.
class EndWatcher final : public SilentHost {
public:
    void RunEnded() override {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        changed_.notify_all();
    }
    bool WaitForEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        // The predicate is tested before the first wait and after each wake-up, so a spurious
        // wake-up does not count as an end. False means the limit passed with ended_ still unset.
        return changed_.wait_for(hold, limit, [&] { return ended_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
};

std::vector<std::string> LinesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // A final newline adds no empty line: "a\nb\n" gives "a" and "b", and empty text gives no
    // lines.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// A single /F run on its standard-error sink.
std::vector<std::string> SingleRunLines(const WorkDir& images) {
    WorkDir reports;
    Sim sim(reports, {"--baud", "0"});
    EXPECT_TRUE(sim.Started());
    // The simulator's folder became the current directory; the run reads the images' one.
    EXPECT_EQ(chdir(images.Path().c_str()), 0);
    EndWatcher host;
    StandardErrorSink sink;
    ProgressPrinter printer(sink, "", ProgressPrinter::Steps::Lines, "MfgLog-single.txt");
    auto run = std::make_unique<UpdateRun>(host, platform::CreatePortDevice(sim.Pty().c_str()));
    run->Sleep = &FastSleep;
    run->WaitForWake = &FastWait;
    run->LanguageIndex = English;
    run->Options.ManufacturingMode = 1;
    run->LogNames.Manufacturing = "MfgLog-single.txt";
    run->Report = &printer;
    testing::internal::CaptureStderr();
    const bool started = run->StartRun() == RunStart::Started;
    // A run that did not start is not waited for, which would cost the full 300 seconds.
    const bool ended = started && host.WaitForEnd(std::chrono::seconds(300));
    if (ended) run->CollectEndedRun();
    // The run is destroyed while the capture is still on, so what it writes up to then is in the
    // text.
    run.reset();
    const std::string text = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(ended);
    EXPECT_EQ(sim.WaitForExit(std::chrono::seconds(60)), true);
    return LinesOf(text);
}

// A station unit's queued lines, as the station's display takes them.
std::vector<std::string> UnitLines(const WorkDir& images) {
    WorkDir reports;
    Sim sim(reports, {"--baud", "0"});
    EXPECT_TRUE(sim.Started());
    EXPECT_EQ(chdir(images.Path().c_str()), 0);
    StationEvents events;
    std::mutex imageLoadLock;
    CommandLineOptions switches;
    switches.ManufacturingMode = 1;
    const StationUnit::Setup setup{sim.Pty().c_str(), "unit", 1, English, false, nullptr, false};
    auto unit = std::make_unique<StationUnit>(setup, switches, events, imageLoadLock);
    unit->Sleep = &FastSleep;
    unit->WaitForWake = &FastWait;
    std::vector<std::string> lines;
    const auto take = [&] {
        std::string text;
        while (unit->TakeLine(text)) lines.push_back(text);
    };
    EXPECT_EQ(unit->Start(), RunStart::Started);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    // The wait below is capped at 100 ms, so the deadline is still checked when no event comes.
    while (!unit->View().closed && std::chrono::steady_clock::now() < limit) {
        take();
        events.Wait(std::chrono::milliseconds(100));
    }
    // Takes lines queued between the last take() in the loop and the moment the unit showed
    // closed.
    take();
    EXPECT_TRUE(unit->View().closed);
    unit->Collect();
    EXPECT_EQ(unit->Outcome().exitStatus, 0);
    EXPECT_EQ(sim.WaitForExit(std::chrono::seconds(60)), true);
    return lines;
}

// TearDown runs even when an ASSERT leaves the test body early, so the fast time does not leak
// into later tests.
class ProgressLinesTest : public ::testing::Test {
protected:
    void SetUp() override { InstallFastTime(); }
    void TearDown() override { RestoreTime(); }
};

TEST_F(ProgressLinesTest, SingleRunAndStationUnitSayTheSameSteps) {
    const struct {
        const char* what;
        std::size_t bytes;
        // Not one line per block: 3 blocks give 3 lines, but 3,040 blocks give only 10.
        int steps;  // the application image's percent lines
    } rows[] = {
        {"1 byte", 1, 1},
        {"3 blocks", 3 * 128, 3},
        {"3,040 blocks", 3040 * 128, 10},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        WorkDir images;
        const std::string app = FirmwareCatalogue::ApplicationImage(3, 2, English);
        images.Write(app, MakeImage(row.bytes, 5));
        const std::vector<std::string> single = SingleRunLines(images);
        const std::vector<std::string> station = UnitLines(images);

        const std::string start = "sending application image " + app + " (" + std::to_string(row.bytes) +
                                  (row.bytes == 1 ? " byte)" : " bytes)");
        ASSERT_FALSE(single.empty());
        EXPECT_EQ(single.front(), "comflash: " + start);
        std::vector<std::string> steps;
        for (const std::string& line : single)
            if (line.rfind("comflash: application " + app + " ", 0) == 0) steps.push_back(line);
        // Must be an ASSERT: steps.back() below needs at least one element, and each row expects
        // one or more.
        ASSERT_EQ(steps.size(), static_cast<std::size_t>(row.steps));
        EXPECT_EQ(steps.back(), "comflash: application " + app + " 100%");

        // The same lines, each with the unit's name after the program's.
        ASSERT_EQ(station.size(), single.size());
        // The size check above keeps station[i] in range. With the 10 characters of "comflash: "
        // cut off, "comflash: application X 100%" is expected as "comflash: unit: application X
        // 100%".
        for (std::size_t i = 0; i < single.size(); ++i)
            EXPECT_EQ(station[i], "comflash: unit: " + single[i].substr(std::string("comflash: ").size()));
    }
}

}  // namespace
