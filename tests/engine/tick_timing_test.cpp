// The run's count-downs and block answers on a virtual clock: time moves only
// when the DownloadThread pauses or waits, so every figure below is exact and
// no load on the machine can shift it. The appliance is the test itself, on
// a real pseudo-terminal; identification is stood in for.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "engine_harness.h"
#include "serial/interval_timer.h"

namespace {

using namespace harness;

constexpr std::uint32_t TickMs = 6;
// A wait runs out after this many real milliseconds per virtual one: far
// longer than the pty needs to deliver a byte, so only a wait that no byte
// ends runs out.
constexpr unsigned RealPerVirtual = 20;

std::atomic<std::uint32_t> VirtualMs{100000};
// Set: every wait of the DownloadThread gets one junk byte, 1 ms into it.
std::atomic<int> ChatterFd{-1};
std::atomic<long> WokenWaits{0};
std::mutex PausesLock;
std::vector<std::pair<unsigned, std::uint32_t>> Pauses;  // (length, clock at its start)

std::uint32_t VirtualClock() { return VirtualMs.load(); }

void VirtualSleep(unsigned milliseconds) {
    {
        std::lock_guard<std::mutex> guard(PausesLock);
        Pauses.emplace_back(milliseconds, VirtualMs.load());
    }
    VirtualMs += milliseconds;
    std::this_thread::yield();
}

bool VirtualWait(platform::WakeEvent& wake, unsigned microseconds) {
    const unsigned ms = (microseconds + 999) / 1000;
    const int chatter = ChatterFd.load();
    if (chatter >= 0) {
        const std::uint8_t junk = 0x00;
        (void)!write(chatter, &junk, 1);
    }
    if (wake.Wait(microseconds * RealPerVirtual)) {
        ++WokenWaits;
        if (chatter >= 0) VirtualMs += std::min(1u, ms);
        return true;
    }
    VirtualMs += ms;
    return false;
}

std::vector<std::pair<unsigned, std::uint32_t>> PausesOf(unsigned length) {
    std::lock_guard<std::mutex> guard(PausesLock);
    std::vector<std::pair<unsigned, std::uint32_t>> out;
    for (const auto& p : Pauses)
        if (p.first == length) out.push_back(p);
    return out;
}

// The appliance's end of the line.
class Peer {
public:
    Peer() {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) return;
        termios raw{};
        tcgetattr(slave, &raw);
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        setenv("COMFLASH_COM1", name, 1);
    }
    ~Peer() {
        unsetenv("COMFLASH_COM1");
        if (master_ >= 0) close(master_);
    }
    int Fd() const { return master_; }
    void Send(std::vector<std::uint8_t> bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads until `wanted` has come (what comes before it is dropped); false after `limit`.
    bool ReadUntil(const std::vector<std::uint8_t>& wanted, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            if (seen_.size() >= wanted.size() && std::search(seen_.begin(), seen_.end(), wanted.begin(), wanted.end()) != seen_.end()) {
                const auto at = std::search(seen_.begin(), seen_.end(), wanted.begin(), wanted.end());
                seen_.erase(seen_.begin(), at + static_cast<long>(wanted.size()));
                return true;
            }
            pollfd item{master_, POLLIN, 0};
            if (poll(&item, 1, 50) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) seen_.insert(seen_.end(), buffer, buffer + got);
        }
        return false;
    }
    // The next `count` bytes.
    std::vector<std::uint8_t> Take(std::size_t count, std::chrono::seconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (seen_.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd item{master_, POLLIN, 0};
            if (poll(&item, 1, 50) <= 0) continue;
            std::uint8_t buffer[512];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0) seen_.insert(seen_.end(), buffer, buffer + got);
        }
        const std::size_t n = std::min(count, seen_.size());
        std::vector<std::uint8_t> out(seen_.begin(), seen_.begin() + static_cast<long>(n));
        seen_.erase(seen_.begin(), seen_.begin() + static_cast<long>(n));
        return out;
    }

private:
    int master_ = -1;
    std::vector<std::uint8_t> seen_;
};

const std::string ImageName = "tick-test.bin";

// A run whose identification is stood in for; it shows nothing.
class Identified final : private SilentHost, public UpdateRun {
public:
    Identified() : UpdateRun(static_cast<RunHost&>(*this)) {}
    ~Identified() override { StopDownloadThread(); }
    std::uint8_t IdentifyProduct() override {
        AppImageName = ImageName;
        OemId = 2;
        return 3;
    }
};

class TickTimingTest : public ::testing::Test {
protected:
    void SetUp() override {
        IntervalTimer::SetTimeSource(&VirtualClock);
        ChatterFd = -1;
        WokenWaits = 0;
        std::lock_guard<std::mutex> guard(PausesLock);
        Pauses.clear();
    }
    void TearDown() override {
        ChatterFd = -1;
        IntervalTimer::SetTimeSource(nullptr);
    }
    // Started as Load starts it.
    std::unique_ptr<Identified> StartIdentified() {
        NameTestPorts();
        auto run = std::make_unique<Identified>();
        run->Sleep = &VirtualSleep;
        run->WaitForWake = &VirtualWait;
        run->LanguageIndex = 0;  // English
        EXPECT_EQ(run->StartRun(), RunStart::Started);
        return run;
    }

    WorkDir dir;
    Peer peer;
};

const std::vector<std::uint8_t> DownloadRequest = {0x01, 0x11};

std::vector<std::uint8_t> Request(int block) {
    return {0x03, 0x13, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block & 0xFF)};
}

// A junk byte in every wait of the thread: each pass is cut short by bytes,
// yet the download request's 700 ticks and the resend's 500 each still take
// at least 6 ms of clock per tick, and none of the junk re-arms them.
TEST_F(TickTimingTest, CountDownsKeepTheirLengthWhenBytesArriveAtEveryPass) {
    dir.Write(ImageName, MakeImage(64 * 128, 3));
    const std::unique_ptr<Identified> run = StartIdentified();
    ASSERT_TRUE(peer.ReadUntil(DownloadRequest, std::chrono::seconds(60)));
    // Read after the request went out: if anything, later than it was armed.
    const std::uint32_t armed = VirtualMs.load();
    ChatterFd = peer.Fd();
    // Each time-out resends block 0 and then pauses 60 ms twice; the first
    // pause starts on the clock reading at which the resend was armed.
    const std::vector<std::uint8_t> resend = {0x83, 0x12, 0x00, 0x00};
    ASSERT_TRUE(peer.ReadUntil(resend, std::chrono::seconds(120))) << "the first time-out never ran out";
    ASSERT_TRUE(peer.ReadUntil(resend, std::chrono::seconds(120))) << "the second time-out never ran out";
    const long woken = WokenWaits.load();
    ChatterFd = -1;
    const auto pauses = PausesOf(60);
    ASSERT_GE(pauses.size(), 3u);
    EXPECT_GE(pauses[0].second - armed, 700 * TickMs);
    EXPECT_GE(pauses[2].second - pauses[0].second, 500 * TickMs);
    // Bytes came far more often than ticks were counted.
    EXPECT_GT(woken, 2 * (700 + 500));
}

// A request that arrives is answered in the pass that takes it in: between
// the request and its block nothing but the 2 ms pause passes on the clock.
TEST_F(TickTimingTest, BlockRequestIsAnsweredAfterThePauseNotAPassLater) {
    const Bytes image = MakeImage(64 * 128, 4);
    dir.Write(ImageName, image);
    const std::unique_ptr<Identified> run = StartIdentified();
    ASSERT_TRUE(peer.ReadUntil(DownloadRequest, std::chrono::seconds(60)));
    // 0, then 1 (answered with block 0: the first answer after a download
    // request is always block 0), then 1 to 20 as asked.
    std::vector<int> asks = {0, 1};
    std::vector<int> answers = {0, 0};
    for (int block = 1; block <= 20; ++block) {
        asks.push_back(block);
        answers.push_back(block);
    }
    for (std::size_t i = 0; i < asks.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint32_t before = VirtualMs.load();
        peer.Send(Request(asks[i]));
        const auto reply = peer.Take(132, std::chrono::seconds(60));
        const std::uint32_t after = VirtualMs.load();
        ASSERT_EQ(reply.size(), 132u);
        EXPECT_EQ(reply[0], 0x83);
        EXPECT_EQ(reply[1], 0x12);
        EXPECT_EQ((reply[2] << 8) | reply[3], answers[i]);
        EXPECT_TRUE(std::equal(reply.begin() + 4, reply.end(), image.begin() + answers[i] * 128));
        EXPECT_EQ(after - before, 2u);
    }
}

}  // namespace
