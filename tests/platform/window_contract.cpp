// What other threads may rely on, whichever window backend serves them: one
// order for posts and calls, no post lost while the window lives, and no call
// left waiting once the window stops serving.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "platform/window_contract.h"

namespace {

using platform::ControlKind;
using platform::ControlTemplate;

constexpr ControlTemplate Controls[] = {
    {300, ControlKind::ProgressBar, 4, 4, 100, 12, "", platform::StyleSmooth},
};
constexpr platform::DialogTemplate Template = {9, 120, 40, "MS Sans Serif", 8, false, Controls, 1};

constexpr unsigned Numbered = 0x500;  // a private message; wparam and lparam carry the numbers

// What reached the window thread, in the order it got there.
struct Event {
    bool call;
    unsigned message;
    std::uintptr_t producer;
    std::intptr_t index;
    bool operator==(const Event&) const = default;
};

// Window events that start `script` on a thread of its own once the window
// exists; everything else the script does goes through Post and CallSync.
class Driver : public platform::WindowEvents {
public:
    explicit Driver(platform::WindowFactory& factory) : window(factory.Create(Template, *this)) {}
    ~Driver() {
        if (thread.joinable()) thread.join();
    }

    int Run() {
        const int result = window->RunModal();
        if (thread.joinable()) thread.join();
        return result;
    }

    // Window thread, inside a served call.
    void Record(const Event& event) {
        EXPECT_TRUE(window->IsWindowThread());
        events.push_back(event);
    }

    int OnInitDialog() override {
        if (script) thread = std::thread(script);
        return 1;
    }
    void OnCommand(int) override {}
    void OnCancel() override {}
    void OnOK() override {}
    void OnActivate(int, bool) override {}
    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        events.push_back({false, message, wparam, lparam});
        return 0;
    }

    std::unique_ptr<platform::Window> window;
    std::function<void()> script;
    std::thread thread;
    std::vector<Event> events;  // window thread only while the window runs
};

struct RecordCall {
    Driver* driver;
    Event event;
    static void Run(void* c) {
        auto* self = static_cast<RecordCall*>(c);
        self->driver->Record(self->event);
    }
};

class WindowContract : public ::testing::Test {
protected:
    std::unique_ptr<contract::Backend> backend = contract::MakeBackend();
};

// Each producer's posts and calls reach the window thread in the order it made them.
TEST_F(WindowContract, PostsAndCallsKeepOneOrder) {
    Driver driver(backend->Factory());
    constexpr int Producers = 3, Rounds = 150;
    driver.script = [&] {
        std::vector<std::thread> producers;
        for (int p = 0; p < Producers; ++p) {
            producers.emplace_back([&, p] {
                for (int i = 0; i < Rounds; ++i) {
                    driver.window->Post(Numbered, static_cast<std::uintptr_t>(p), i);
                    RecordCall call{&driver, {true, 0, static_cast<std::uintptr_t>(p), i}};
                    EXPECT_TRUE(driver.window->CallSync(&RecordCall::Run, &call));
                }
            });
        }
        for (auto& t : producers) t.join();
        driver.window->EndModal(5);
    };
    EXPECT_EQ(driver.Run(), 5);
    std::vector<std::vector<Event>> seen(Producers);
    for (const Event& e : driver.events) seen.at(e.producer).push_back(e);
    for (int p = 0; p < Producers; ++p) {
        ASSERT_EQ(seen[p].size(), 2u * Rounds) << "producer " << p;
        for (int i = 0; i < Rounds; ++i) {
            const auto u = static_cast<std::uintptr_t>(p);
            EXPECT_EQ(seen[p][2 * i], (Event{false, Numbered, u, i})) << p << " " << i;
            EXPECT_EQ(seen[p][2 * i + 1], (Event{true, 0, u, i})) << p << " " << i;
        }
    }
}

// Posts made while the window thread is busy wait for it, however many there are.
TEST_F(WindowContract, PostsWhileTheWindowIsBusyAreAllDelivered) {
    Driver driver(backend->Factory());
    constexpr int Posts = 1000;
    std::atomic<bool> posted{false};
    driver.script = [&] {
        std::thread poster([&] {
            for (int i = 0; i < Posts; ++i) driver.window->Post(Numbered, 7, i);
            posted = true;
        });
        // Holds the window thread until every post is queued.
        auto hold = [](void* c) {
            while (!static_cast<std::atomic<bool>*>(c)->load()) std::this_thread::yield();
        };
        EXPECT_TRUE(driver.window->CallSync(hold, &posted));
        poster.join();
        RecordCall last{&driver, {true, 0, 7, Posts}};
        EXPECT_TRUE(driver.window->CallSync(&RecordCall::Run, &last));
        driver.window->EndModal(1);
    };
    driver.Run();
    ASSERT_EQ(driver.events.size(), static_cast<std::size_t>(Posts) + 1);
    for (int i = 0; i < Posts; ++i) EXPECT_EQ(driver.events[i], (Event{false, Numbered, 7, i})) << i;
    EXPECT_TRUE(driver.events.back().call);
}

// Posted just before the end, from the thread that ends the run: still delivered.
TEST_F(WindowContract, PostsBeforeTheEndArriveAndLaterOnesAreHarmless) {
    Driver driver(backend->Factory());
    driver.script = [&] {
        for (int i = 0; i < 10; ++i) driver.window->Post(Numbered, 1, i);
        driver.window->EndModal(3);
    };
    EXPECT_EQ(driver.Run(), 3);
    ASSERT_EQ(driver.events.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(driver.events[i], (Event{false, Numbered, 1, i}));
    driver.window->Post(Numbered, 1, 99);
    std::thread late([&] { driver.window->Post(Numbered, 2, 99); });
    late.join();
    EXPECT_EQ(driver.events.size(), 10u);
}

// A call still waiting when the window stops serving returns false without
// running, whichever thread ends the run; the call running at that moment
// finishes; after the end no call waits or runs, from any thread.
TEST_F(WindowContract, CallsWaitingAtTheEndAreWithdrawn) {
    for (const bool endOnWindowThread : {true, false}) {
        SCOPED_TRACE(endOnWindowThread ? "ended on the window thread" : "ended by another thread");
        Driver driver(backend->Factory());
        std::atomic<bool> holding{false}, waiterStarted{false}, waiterRan{false}, waiterResult{true},
            holderResult{false};
        struct Hold {
            Driver* driver;
            std::atomic<bool>* holding;
            std::atomic<bool>* waiterStarted;
            bool endHere;
        } hold{&driver, &holding, &waiterStarted, endOnWindowThread};
        driver.script = [&] {
            // The waiter calls in only while the window thread is held in another call.
            std::thread waiter([&] {
                while (!holding) std::this_thread::yield();
                waiterStarted = true;
                waiterResult = driver.window->CallSync([](void* r) { *static_cast<std::atomic<bool>*>(r) = true; },
                                                       &waiterRan);
            });
            std::thread ender;
            if (!endOnWindowThread) {
                ender = std::thread([&] {
                    while (!waiterStarted) std::this_thread::yield();
                    driver.window->EndModal(4);
                });
            }
            holderResult = driver.window->CallSync([](void* c) {
                auto* h = static_cast<Hold*>(c);
                *h->holding = true;
                while (!h->waiterStarted->load()) std::this_thread::yield();
                if (h->endHere) h->driver->window->EndModal(4);
                while (!h->driver->window->ModalEnded()) std::this_thread::yield();
            }, &hold);
            waiter.join();
            if (ender.joinable()) ender.join();
        };
        EXPECT_EQ(driver.Run(), 4);
        EXPECT_TRUE(holderResult);
        EXPECT_FALSE(waiterResult);
        EXPECT_FALSE(waiterRan);
        bool ran = false;
        auto mark = [](void* r) { *static_cast<bool*>(r) = true; };
        EXPECT_FALSE(driver.window->CallSync(mark, &ran));  // the window thread itself
        std::thread other([&] { EXPECT_FALSE(driver.window->CallSync(mark, &ran)); });
        other.join();
        EXPECT_FALSE(ran);
    }
}

}  // namespace
