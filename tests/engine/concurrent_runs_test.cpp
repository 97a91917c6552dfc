// Two UpdateRuns of one program at once, each on its own pty against its own
// simulator: nothing of one run (block numbers, resend counts, images loaded,
// logs, byte trace) reaches the other.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

// A host that shows nothing and keeps the transfer's last percentage.
class ProgressWatcher final : public SilentHost {
public:
    void ShowTransferProgress(int, int value) override { percent = value; }
    std::atomic<int> percent{0};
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

// A stop request's own thread halts both runs mid-transfer while nobody
// else touches them (the main thread blocked elsewhere): each sends nothing
// more, its thread ends by itself, and a run started on it later ends at once.
TEST_F(ConcurrentRunsTest, HaltForGoodFromAnotherThreadStopsEveryRunAtOnce) {
    // At the line's own pace: identification must not hinge on how fast a
    // loaded (or instrumented) simulator answers.
    RestoreTime();
    WorkDir images;
    struct Halted {
        std::unique_ptr<Sim> sim;
        ProgressWatcher host;
        std::unique_ptr<UpdateRun> run;
        WorkDir reports;
    };
    const Bytes app = MakeImage(1500 * 128, 21);
    const std::string appName = FirmwareCatalogue::ApplicationImage(3, Brand, English);
    images.Write(appName, app);
    Halted units[2];
    std::mutex imageLoadLock;  // one image file for both, read by one run at a time, as in a station
    for (Halted& unit : units) {
        unit.sim = std::make_unique<Sim>(unit.reports, std::vector<std::string>{
                                                           "--baud", "115200", "--expect=app=" + images.File(appName)});
        ASSERT_TRUE(unit.sim->Started());
        unit.run = std::make_unique<UpdateRun>(unit.host, platform::CreateCommDevice(unit.sim->Pty().c_str()));
        unit.run->LanguageIndex = English;
        unit.run->ImageLoadLock = &imageLoadLock;
    }
    ASSERT_EQ(chdir(images.Path().c_str()), 0);
    for (Halted& unit : units) ASSERT_EQ(unit.run->StartRun(), RunStart::Started);
    for (Halted& unit : units) {
        for (int i = 0; i < 6000 && unit.host.percent.load() < 5; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_GE(unit.host.percent.load(), 5) << "result " << int(unit.run->ResultCode.load()) << " thread "
                                               << unit.run->WorkerThreadId.load() << " state "
                                               << int(unit.run->RunState.load());
    }
    std::thread stopper([&] {
        for (Halted& unit : units) unit.run->HaltForGood();
    });
    stopper.join();
    for (Halted& unit : units) {
        // Its thread ends by itself: no one has told it but the halt.
        for (int i = 0; i < 60000 && unit.run->WorkerThreadId.load() != 0; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_EQ(unit.run->WorkerThreadId.load(), 0u);
        unit.run->StopDownloadThread();
        // A run started after the halt sends nothing either.
        if (unit.run->StartRun() == RunStart::Started) unit.run->StopDownloadThread();
    }
    for (Halted& unit : units) {
        const int sent = unit.run->Record.images[static_cast<int>(ImageKind::Application)].blocks;
        unit.sim->Stop();
        const std::string report = unit.sim->Report();
        // Blocks still on their way when the port closed are not counted there.
        EXPECT_LE(ImageField(report, "app", "blocks"), sent) << report;
        EXPECT_LT(sent, 1500);
        EXPECT_EQ(TopField(report, "reboots"), 0);
    }
}

}  // namespace
