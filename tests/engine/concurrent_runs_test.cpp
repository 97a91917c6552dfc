// Two UpdateRuns of one program at once, each on its own pty against its own
// simulator: nothing of one run (block numbers, resend counts, images loaded,
// logs, byte trace) reaches the other.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "engine_harness.h"
#include "platform/comm_device.h"
#include "platform/port_factory.h"
#include "support/port_server.h"

namespace {

using namespace harness;

constexpr std::uint8_t Brand = 2;  // the simulator's default brand
constexpr std::uint8_t English = 0;

// A host that shows nothing and tells the test when the run has ended.
class EndWatcher final : public SilentHost {
public:
    void RunEnded() override {
        std::lock_guard<std::mutex> hold(lock_);
        ended_ = true;
        changed_.notify_all();
    }

    bool WaitForEnd(std::chrono::seconds limit) {
        std::unique_lock<std::mutex> hold(lock_);
        return changed_.wait_for(hold, limit, [&] { return ended_; });
    }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool ended_ = false;
};

// One appliance: its simulator (with its own report folder), the image it
// wants and the run that updates it; with `scheme`, reached through a
// ser2net of its own as rfc2217:// or socket://.
struct Unit {
    Unit(const std::string& tag, std::uint8_t family, std::size_t blocks, std::uint8_t seed, const WorkDir& images,
         const std::vector<std::string>& profile, const char* scheme = nullptr)
        : name(tag), appName(FirmwareCatalogue::ApplicationImage(family, Brand, English)),
          app(MakeImage(blocks * 128, seed)) {
        images.Write(appName, app);
        std::vector<std::string> options = {"--baud", "115200", "--expect=app=" + images.File(appName)};
        options.insert(options.end(), profile.begin(), profile.end());
        sim = std::make_unique<Sim>(reports, options);
        if (!sim->Started()) return;
        if (scheme != nullptr && !server.Start(sim->Pty(), false, reports.Path())) return;
        run = std::make_unique<UpdateRun>(host, scheme != nullptr
                                                    ? platform::CreatePortDevice(server.Url(scheme).c_str())
                                                    : platform::CreateCommDevice(sim->Pty().c_str()));
        run->Sleep = &FastSleep;
        run->WaitForWake = &FastWait;
        run->LanguageIndex = English;
        run->Options.ManufacturingMode = 1;
        run->Options.DebugTraceEnabled = 1;
        run->LogNames.Manufacturing = "MfgLog-" + name + ".txt";
        run->LogNames.DebugTrace = "KovDbg-" + name + ".txt";
    }

    std::string name;
    std::string appName;
    Bytes app;
    WorkDir reports;  // the simulator's report and received images
    std::unique_ptr<Sim> sim;
    support::Ser2net server;
    EndWatcher host;
    std::unique_ptr<UpdateRun> run;  // after its host, so it goes first
};

class ConcurrentRunsTest : public ::testing::Test {
protected:
    void SetUp() override { InstallFastTime(); }
    void TearDown() override {
        RestoreTime();
        unsetenv("COMFLASH_COM1");
    }
};

TEST_F(ConcurrentRunsTest, TwoRunsAtOnceEachFinishRightOnTheirOwnLine) {
    WorkDir images;
    // Two products, two image sizes: block numbers of the two transfers
    // differ at almost every moment, so a value shared between the runs
    // would show as repeat answers, resends or a wrong image.
    Unit a("a", 3, 700, 11, images, {});
    Unit b("b", 8, 520, 12, images, {"--profile", "family8"});
    ASSERT_FALSE(a.appName.empty());
    ASSERT_FALSE(b.appName.empty());
    ASSERT_NE(a.appName, b.appName);
    ASSERT_TRUE(a.run && b.run);
    // The units' report folders became the current directory in turn; the runs read the images' one.
    ASSERT_EQ(chdir(images.Path().c_str()), 0);

    ASSERT_EQ(a.run->StartRun(), RunStart::Started);
    ASSERT_EQ(b.run->StartRun(), RunStart::Started);
    for (Unit* unit : {&a, &b}) {
        SCOPED_TRACE(unit->name);
        ASSERT_TRUE(unit->host.WaitForEnd(std::chrono::seconds(300)));
        EXPECT_TRUE(unit->run->CollectEndedRun());
        unit->run->Trace.Close();
    }

    for (Unit* unit : {&a, &b}) {
        SCOPED_TRACE(unit->name);
        const Unit& other = unit == &a ? b : a;
        EXPECT_EQ(unit->run->ResultCode, UpdateComplete);
        EXPECT_FALSE(unit->run->ManufacturingLogFailed);
        ASSERT_TRUE(unit->sim->WaitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(unit->sim->Received("app"), unit->app);
        const std::string report = unit->sim->Report();
        EXPECT_EQ(ImageField(report, "app", "resends"), 0);
        EXPECT_EQ(ImageField(report, "app", "repeat_answers"), 0);
        EXPECT_EQ(ImageField(report, "app", "flush_patterns"), 0);
        EXPECT_EQ(TopField(report, "unexpected_bytes"), 0);
        EXPECT_EQ(TopField(report, "reboots"), 2);
        EXPECT_EQ(images.ReadText("MfgLog-" + unit->name + ".txt"), "Pass 0\r\n");
        const std::string trace = images.ReadText("KovDbg-" + unit->name + ".txt");
        EXPECT_NE(trace.find("Loading Application File\t\t\t- " + unit->appName + "\r\n"), std::string::npos);
        EXPECT_EQ(trace.find(other.appName), std::string::npos);
        EXPECT_EQ(trace.find("Retry at"), std::string::npos);
        EXPECT_NE(trace.find("Update Complete\r\n"), std::string::npos);
    }
    EXPECT_FALSE(images.Exists("MfgLog.txt"));
    EXPECT_FALSE(images.Exists("KovDbg.txt"));
}

// A local line and two behind port servers at once: the engine, the serial
// layer and the receive thread are the same whatever the device. The
// shortened waits reopen each port at once, while ser2net may still be
// closing it ("Port's device already in use"): the open tries again.
TEST_F(ConcurrentRunsTest, RunsThroughPortServersBesideALocalOne) {
    WorkDir images;
    Unit local("local", 3, 300, 21, images, {});
    Unit telnet("telnet", 8, 260, 22, images, {"--profile", "family8"}, "rfc2217");
    Unit raw("raw", 3, 300, 21, images, {}, "socket");  // the local unit's product and image
    for (Unit* unit : {&local, &telnet, &raw}) {
        ASSERT_FALSE(unit->appName.empty()) << unit->name;
        ASSERT_TRUE(unit->run) << unit->name;
    }
    ASSERT_EQ(chdir(images.Path().c_str()), 0);
    for (Unit* unit : {&local, &telnet, &raw}) ASSERT_EQ(unit->run->StartRun(), RunStart::Started);
    for (Unit* unit : {&local, &telnet, &raw}) {
        SCOPED_TRACE(unit->name);
        ASSERT_TRUE(unit->host.WaitForEnd(std::chrono::seconds(300)));
        EXPECT_TRUE(unit->run->CollectEndedRun());
        unit->run->Trace.Close();
        EXPECT_EQ(unit->run->ResultCode, UpdateComplete) << images.ReadText("KovDbg-" + unit->name + ".txt");
        ASSERT_TRUE(unit->sim->WaitForExit(std::chrono::seconds(60)));
        EXPECT_EQ(unit->sim->Received("app"), unit->app);
        EXPECT_EQ(ImageField(unit->sim->Report(), "app", "resends"), 0);
        EXPECT_EQ(TopField(unit->sim->Report(), "unexpected_bytes"), 0);
        EXPECT_EQ(images.ReadText("MfgLog-" + unit->name + ".txt"), "Pass 0\r\n");
    }
}

}  // namespace
