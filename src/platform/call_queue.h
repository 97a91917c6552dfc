#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace platform {

class WindowEvents;

// How a backend makes its window thread look at the queue: an eventfd, a
// native message, a condition variable. Called from any thread, once per
// item queued, so the backend coalesces repeated wake-ups itself.
class QueueWaker {
public:
    virtual void Wake() = 0;

protected:
    ~QueueWaker() = default;
};

// The cross-thread traffic of one window: messages posted and synchronous
// calls made from other threads, served on the window thread one at a time in
// the order they were queued. A call waits in a record on its caller's stack;
// posts sit in a ring that only grows when more distinct posts wait than ever
// before, so the steady path never allocates.
//
// Life: open (calls and posts queue) -> stopped (calls refused, those still
// waiting withdrawn; posts still queue) -> closed (posts ignored).
class CallQueue {
public:
    explicit CallQueue(QueueWaker& waker);
    ~CallQueue();
    CallQueue(const CallQueue&) = delete;
    CallQueue& operator=(const CallQueue&) = delete;

    // Any thread, never waits. An identical post still waiting says nothing
    // new (a data-arrived burst), so it is not queued twice; no other post is
    // ever dropped before the queue closes.
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam);
    // Any thread. On the window thread fn runs at once; elsewhere it is queued
    // and the caller waits until it has run. Returns false without running fn
    // once the queue is stopped, and when the queue stops before fn was taken.
    bool Call(void (*fn)(void*), void* context, bool onWindowThread);
    // Any thread: asks the window thread to look at the queue.
    void Wake();

    // Window thread: serves the oldest item (a post reaches events.OnMessage);
    // false when nothing waits.
    bool ServeOne(WindowEvents& events);

    // Any thread: the window stops serving calls.
    void Stop();
    bool Stopped() const;
    // Window thread, when the run has ended: stops, then hands every post
    // queued so far to events.OnMessage; later posts are ignored.
    void Close(WindowEvents& events);
    bool Closed() const;
    // Any thread: stops and closes without delivering anything, then waits
    // (bounded) until no other thread is inside Post, Call or Wake.
    void Shutdown();

    // Any thread: how many items wait (tests, diagnostics).
    int Waiting() const;

private:
    struct PendingCall {
        void (*fn)(void*);
        void* context;
        enum State { Waiting, Running, Done, Withdrawn } state = Waiting;
    };
    struct Item {
        PendingCall* call;  // null for a post
        unsigned message;
        std::uintptr_t wparam;
        std::intptr_t lparam;
    };
    // Counts a thread inside the queue, so Shutdown can wait until none is.
    class Visit {
    public:
        explicit Visit(std::atomic<int>& count) : count_(count) { count_.fetch_add(1); }
        ~Visit() { count_.fetch_sub(1); }
        Visit(const Visit&) = delete;
        Visit& operator=(const Visit&) = delete;

    private:
        std::atomic<int>& count_;
    };

    void PushLocked(const Item& item);
    bool PopLocked(Item& item);
    void WithdrawCallsLocked();

    QueueWaker& waker_;
    mutable std::mutex mutex_;
    std::condition_variable callDone_;
    std::vector<Item> ring_;  // under mutex_; its size is the capacity
    std::size_t head_ = 0;    // under mutex_
    std::size_t count_ = 0;   // under mutex_
    std::atomic<bool> stopped_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> visitors_{0};
};

}  // namespace platform
