// Whole update runs of the engine alone: a recording host in place of the
// window, comflash-sim on a pseudo-terminal at the other end.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "engine_harness.h"
#include "engine_run.h"

namespace {

using namespace harness;

constexpr std::uint8_t Family = 3;  // the simulator's Infineon byte 03
constexpr std::uint8_t Brand = 2;
constexpr std::uint8_t English = 0;

const std::string AppName = FirmwareCatalogue::ApplicationImage(Family, Brand, English);
const std::string SubsystemName = FirmwareCatalogue::SubsystemImage(Family, Brand);
const std::string GraphicsName = FirmwareCatalogue::GraphicsChipImage(Family, Brand);

std::vector<RunStatus> StatusesOf(const RecordingHost& host) {
    std::vector<RunStatus> out;
    for (const auto& shown : host.Statuses()) out.push_back(shown.status);
    return out;
}

bool Has(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

class EngineRunTest : public SimRunTest {
protected:
    void SetUp() override {
        SimRunTest::SetUp();
        ASSERT_FALSE(AppName.empty());
    }
};

TEST_F(EngineRunTest, ARunShowsAndReportsEachKindWithoutAWindow) {
    const Bytes app = MakeImage(40 * 128, 1);
    const Bytes settings = MakeImage(3 * 128, 2);
    const Bytes subsystem = MakeImage(5 * 128, 4);
    dir.Write(AppName, app);
    dir.Write(SettingsImageCandidates[0], settings);
    dir.Write(SubsystemName, subsystem);
    Sim sim(dir, {"--baud", "0"});
    ASSERT_TRUE(sim.Started());

    EngineRun run;
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Run().ResultCode, UpdateComplete);
    EXPECT_EQ(run.Run().DownloadInProgress, 0);
    EXPECT_EQ(run.Host().RunsEnded(), 1);
    EXPECT_EQ(run.Host().CloseRequests(), 0);
    EXPECT_EQ(run.Host().LastPercent(), 100);
    const auto bar = run.Host().BarPositions();
    ASSERT_FALSE(bar.empty());
    EXPECT_EQ(bar.back(), 0);  // the bar is back at its start once the run ends

    // Each image's loading carries its kind; the graphics chip, not loaded, shows none.
    using Shown = std::pair<RunStatus, std::string>;
    const std::vector<Shown> wanted = {{RunStatus::Identifying, ""},        {RunStatus::Loading, "application"},
                                       {RunStatus::Loading, "settings"},    {RunStatus::Loading, "subsystem"},
                                       {RunStatus::Rebooting, ""},          {RunStatus::UpdateComplete, ""}};
    std::vector<Shown> shown;
    for (const auto& status : run.Host().Statuses()) shown.emplace_back(status.status, status.name);
    std::size_t next = 0;
    for (const Shown& status : shown)
        if (next < wanted.size() && status == wanted[next]) ++next;
    EXPECT_EQ(next, wanted.size());
    EXPECT_EQ(std::count(shown.begin(), shown.end(), Shown{RunStatus::Loading, "graphics chip"}), 0);
    EXPECT_EQ(shown.back().first, RunStatus::UpdateComplete);

    const auto lines = run.Report().Lines();
    EXPECT_TRUE(Has(lines, "started application " + AppName + " " + std::to_string(app.size())));
    EXPECT_TRUE(Has(lines, std::string("started settings ") + SettingsImageCandidates[0] + " " + std::to_string(settings.size())));
    EXPECT_TRUE(Has(lines, "started subsystem " + SubsystemName + " " + std::to_string(subsystem.size())));
    EXPECT_TRUE(Has(lines, "not loaded graphics chip " + GraphicsName + " " +
                               std::to_string(static_cast<int>(ImageProblem::NoSuchFile))));

    sim.Stop();
    EXPECT_EQ(sim.Received("app"), app);
    EXPECT_EQ(sim.Received("subsystem"), subsystem);
}

// Identification cannot open the port: no product, nothing else shown, and
// the cause reported.
TEST_F(EngineRunTest, APortThatCannotBeOpenedFindsNoProduct) {
    setenv("COMFLASH_COM1", (dir.Path() + "/no-such-port").c_str(), 1);
    EngineRun run;
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(60)));
    EXPECT_EQ(run.Run().ResultCode, NoProduct);
    EXPECT_EQ(StatusesOf(run.Host()), std::vector<RunStatus>{RunStatus::NoProduct});
    EXPECT_EQ(run.Host().RunsEnded(), 1);
    // The cause reaches the report as values, for the program to word.
    EXPECT_EQ(run.Report().Lines(),
              std::vector<std::string>{"port 1 not opened: " +
                                       std::to_string(static_cast<int>(platform::CommOpenProblem::NoSuchDevice)) + " " +
                                       dir.Path() + "/no-such-port"});
}

TEST_F(EngineRunTest, AManufacturingRunAsksTheHostToCloseAndLogsItsResult) {
    dir.Write(AppName, MakeImage(10 * 128, 7));
    Sim sim(dir, {"--baud", "0"});
    ASSERT_TRUE(sim.Started());
    EngineRun run;
    run.Run().Options.ManufacturingMode = 1;
    ASSERT_TRUE(run.LoadAndWait(std::chrono::seconds(300)));
    EXPECT_EQ(run.Run().ResultCode, UpdateComplete);
    EXPECT_EQ(run.Host().CloseRequests(), 1);
    EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Pass 0\r\n");
}

}  // namespace
