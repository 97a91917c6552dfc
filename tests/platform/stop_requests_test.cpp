// Stop signals as the program takes them: real signals raised at this
// process, posts counted on a target that stands in for the window.
#include "platform/stop_requests.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

constexpr unsigned kStopMessage = 0x0400 + 900;

class CountingTarget final : public platform::MessageTarget {
public:
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override {
        if (message == kStopMessage) posts.fetch_add(1);
    }
    // Bounded: the watcher posts within moments of the signal.
    bool WaitForPosts(int count) const {
        for (int i = 0; i < 2000 && posts.load() < count; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return posts.load() >= count;
    }
    std::atomic<int> posts{0};
};

// Signals that come while the program stops, and after it let go of its
// requests, change nothing: the process is still here to count.
TEST(StopRequests, LaterSignalsChangeNothing) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        CountingTarget target;
        {
            platform::StopRequests stops(kStopMessage, 10);
            stops.SetTarget(&target);
            ASSERT_EQ(raise(signal), 0);
            ASSERT_TRUE(target.WaitForPosts(1));
            EXPECT_TRUE(stops.Requested());
            ASSERT_EQ(raise(signal), 0);
            ASSERT_EQ(raise(SIGTERM), 0);
            stops.SetTarget(nullptr);
        }
        ASSERT_EQ(raise(signal), 0);
        ASSERT_EQ(raise(SIGTERM), 0);
        EXPECT_EQ(target.posts.load(), 1);
    }
}

// A request held while there is no window is posted once it is there.
TEST(StopRequests, RequestBeforeTheWindowIsHeld) {
    CountingTarget target;
    platform::StopRequests stops(kStopMessage, 10);
    ASSERT_EQ(raise(SIGTERM), 0);
    for (int i = 0; i < 2000 && !stops.Requested(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_TRUE(stops.Requested());
    EXPECT_EQ(target.posts.load(), 0);
    stops.SetTarget(&target);
    EXPECT_EQ(target.posts.load(), 1);
    stops.SetTarget(nullptr);
}

// Counts its calls and the thread they came on.
class CountingHalt final : public platform::StopHalt {
public:
    void HaltNow() override {
        onThread = std::this_thread::get_id();
        postsBefore = posts != nullptr ? posts->load() : -1;
        halts.fetch_add(1);
    }
    const std::atomic<int>* posts = nullptr;
    std::atomic<int> halts{0};
    int postsBefore = -1;
    std::thread::id onThread;
};

// The halt is told once, on the request's own thread, before the post: what
// must stop does so while the window (or main) thread is busy or blocked.
// Later signals change nothing.
TEST(StopRequests, HaltComesFirstOnTheRequestsOwnThread) {
    CountingTarget target;
    CountingHalt halt;
    halt.posts = &target.posts;
    {
        platform::StopRequests::Setup setup;
        setup.exitIfStuck = 10;
        setup.halt = &halt;
        platform::StopRequests stops(kStopMessage, setup);
        stops.SetTarget(&target);
        ASSERT_EQ(raise(SIGTERM), 0);
        ASSERT_TRUE(target.WaitForPosts(1));
        ASSERT_EQ(raise(SIGINT), 0);
        stops.SetTarget(nullptr);
    }
    EXPECT_EQ(halt.halts.load(), 1);
    EXPECT_EQ(halt.postsBefore, 0);
    EXPECT_NE(halt.onThread, std::this_thread::get_id());
    EXPECT_EQ(target.posts.load(), 1);
}

// Nobody serves the window (its thread is stuck): the process still ends,
// with the status it was given, once the bounded wait is over.
TEST(StopRequestsDeathTest, StuckWindowThreadStillEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const int status : {10, 0}) {
        SCOPED_TRACE(status);
        EXPECT_EXIT(
            {
                CountingTarget target;
                platform::StopRequests stops(kStopMessage, status, 50);
                stops.SetTarget(&target);
                raise(SIGTERM);
                // Stuck: the object is never destroyed. Bounded all the same.
                for (int i = 0; i < 400; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
                std::_Exit(99);
            },
            testing::ExitedWithCode(status), "");
    }
}

}  // namespace
