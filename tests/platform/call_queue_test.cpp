// The window's cross-thread queue on its own: this thread plays the window
// thread and serves by hand, so what waits can be counted at every step.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/call_queue.h"
#include "platform/window.h"

namespace {

struct CountingWaker final : platform::QueueWaker {
    void Wake() override { ++wakes; }
    std::atomic<int> wakes{0};
};

struct Messages final : platform::WindowEvents {
    int OnInitDialog() override { return 1; }
    void OnCommand(int) override {}
    void OnCancel() override {}
    void OnOK() override {}
    void OnActivate(int, bool) override {}
    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        seen.push_back({message, wparam, lparam});
        return 0;
    }
    struct Seen {
        unsigned message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
};

void WaitForWaiting(const platform::CallQueue& queue, int count) {
    while (queue.Waiting() < count) std::this_thread::yield();
}

class CallQueueTest : public ::testing::Test {
protected:
    CountingWaker waker;
    Messages events;
    platform::CallQueue queue{waker};
};

// Calls from several threads run in the order they were queued, posts between them too.
TEST_F(CallQueueTest, CallsAndPostsFromManyThreadsAreServedFirstInFirstOut) {
    std::vector<int> order;
    struct Context {
        std::vector<int>* order;
        int n;
    };
    std::vector<std::thread> callers;
    std::vector<Context> contexts(5);
    for (int n = 0; n < 5; ++n) {
        contexts[n] = {&order, n};
        callers.emplace_back([&, n] {
            EXPECT_TRUE(queue.Call([](void* c) {
                auto* ctx = static_cast<Context*>(c);
                ctx->order->push_back(ctx->n);
            }, &contexts[n], false));
        });
        WaitForWaiting(queue, 2 * n + 1);
        queue.Post(0x500, static_cast<std::uintptr_t>(n), 0);
    }
    // A caller wakes the window after it has queued its call, so its wake may
    // still be on its way here.
    while (waker.wakes.load() < 10) std::this_thread::yield();
    for (int served = 0; served < 10; ++served) {
        ASSERT_TRUE(queue.ServeOne(events));
        // Call n runs before post n is delivered, post n before call n + 1.
        if (served % 2 == 0) {
            EXPECT_EQ(order.size(), static_cast<std::size_t>(served / 2 + 1));
            EXPECT_EQ(events.seen.size(), static_cast<std::size_t>(served / 2));
        }
    }
    EXPECT_FALSE(queue.ServeOne(events));
    for (auto& t : callers) t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    for (int n = 0; n < 5; ++n) EXPECT_EQ(events.seen[n].wparam, static_cast<std::uintptr_t>(n));
}

TEST_F(CallQueueTest, PostsBeyondTheRingAreKeptInOrderAndRepeatsFold) {
    for (int i = 0; i < 1000; ++i) queue.Post(0x500, 0, i);
    queue.Post(0x784, 0, 0);
    queue.Post(0x784, 0, 0);    // the same message already waiting: folded into it
    queue.Post(0x500, 0, 999);  // likewise
    EXPECT_EQ(queue.Waiting(), 1001);
    while (queue.ServeOne(events)) {
    }
    ASSERT_EQ(events.seen.size(), 1001u);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(events.seen[i].lparam, i);
    EXPECT_EQ(events.seen.back().message, 0x784u);
    queue.Post(0x784, 0, 0);  // delivered before: queued again
    EXPECT_EQ(queue.Waiting(), 1);
}

// Stop withdraws a waiting call at once, from any thread; the running one ends normally.
TEST_F(CallQueueTest, StopWithdrawsWaitingCallsAndRefusesNewOnes) {
    std::atomic<bool> waiterRan{false}, waiterResult{true};
    std::thread waiter([&] {
        waiterResult = queue.Call([](void* r) { *static_cast<std::atomic<bool>*>(r) = true; }, &waiterRan, false);
    });
    WaitForWaiting(queue, 1);
    queue.Post(0x500, 1, 1);
    std::thread stopper([&] { queue.Stop(); });
    stopper.join();
    waiter.join();
    EXPECT_FALSE(waiterResult);
    EXPECT_FALSE(waiterRan);
    EXPECT_TRUE(queue.Stopped());
    bool ran = false;
    auto mark = [](void* r) { *static_cast<bool*>(r) = true; };
    EXPECT_FALSE(queue.Call(mark, &ran, true));   // the window thread too
    EXPECT_FALSE(queue.Call(mark, &ran, false));  // returns at once
    EXPECT_FALSE(ran);
    // Posts still queue until the close, which hands them over.
    queue.Post(0x500, 2, 2);
    queue.Close(events);
    queue.Post(0x500, 3, 3);
    EXPECT_FALSE(queue.ServeOne(events));
    EXPECT_EQ(events.seen, (std::vector<Messages::Seen>{{0x500, 1, 1}, {0x500, 2, 2}}));
}

TEST_F(CallQueueTest, ACallTakenBeforeTheStopRunsToItsEnd) {
    std::atomic<bool> inside{false}, release{false};
    struct Flags {
        std::atomic<bool>* inside;
        std::atomic<bool>* release;
    } flags{&inside, &release};
    std::atomic<bool> result{false};
    std::thread caller([&] {
        result = queue.Call([](void* c) {
            auto* f = static_cast<Flags*>(c);
            *f->inside = true;
            while (!f->release->load()) std::this_thread::yield();
        }, &flags, false);
    });
    WaitForWaiting(queue, 1);
    std::thread server([&] { EXPECT_TRUE(queue.ServeOne(events)); });
    while (!inside) std::this_thread::yield();
    queue.Stop();
    release = true;
    server.join();
    caller.join();
    EXPECT_TRUE(result);
}

TEST_F(CallQueueTest, ShutdownReleasesCallersAndWakesNoMore) {
    std::atomic<bool> result{true};
    std::thread caller([&] { result = queue.Call([](void*) { ADD_FAILURE() << "ran"; }, nullptr, false); });
    WaitForWaiting(queue, 1);
    queue.Shutdown();
    caller.join();
    EXPECT_FALSE(result);
    const int wakes = waker.wakes.load();
    queue.Post(0x500, 0, 0);
    queue.Wake();
    EXPECT_EQ(waker.wakes.load(), wakes);
    EXPECT_EQ(queue.Waiting(), 0);
}

}  // namespace
