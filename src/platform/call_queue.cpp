/*
 * Carries posts and synchronous calls from other threads to the window thread through one
 * mutex-guarded ring. Post and Call add an item under the lock and wake the window thread after
 * releasing it; ServeOne takes the oldest item and runs its handler with the lock free. A calling
 * thread sleeps on callDone_ until its record is Done or Withdrawn, states set under the same
 * mutex. The stopping methods also set their flags under it, so a call is either refused or found
 * in the ring and withdrawn, unless ServeOne already took it.
 */
#include "platform/call_queue.h"

#include <chrono>
#include <thread>

#include "platform/window.h"

namespace platform {

namespace {

// Enough for every burst the program makes; the ring doubles past it.
constexpr std::size_t InitialCapacity = 64;

}  // namespace

CallQueue::CallQueue(QueueWaker& waker) : waker_(waker), ring_(InitialCapacity) {}

CallQueue::~CallQueue() { Shutdown(); }

void CallQueue::PushLocked(const Item& item) {
    // A full ring is unrolled into one twice as large, oldest item first, so head_ restarts at 0.
    // With head_ at 60 and 64 items, item 5 comes from slot 65 % 64 = 1.
    if (count_ == ring_.size()) {
        std::vector<Item> larger(ring_.size() * 2);
        for (std::size_t i = 0; i < count_; ++i) larger[i] = ring_[(head_ + i) % ring_.size()];
        ring_.swap(larger);
        head_ = 0;
    }
    ring_[(head_ + count_) % ring_.size()] = item;
    ++count_;
}

bool CallQueue::PopLocked(Item& item) {
    if (count_ == 0) return false;
    item = ring_[head_];
    head_ = (head_ + 1) % ring_.size();
    --count_;
    return true;
}

// Takes every waiting call out of the ring, keeping the posts in order.
void CallQueue::WithdrawCallsLocked() {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < count_; ++i) {
        const Item item = ring_[(head_ + i) % ring_.size()];
        if (item.call != nullptr) {
            item.call->state = PendingCall::Withdrawn;
        } else {
            // kept never exceeds i, so a post only moves to a slot already read. Call, post, call,
            // post ends as two posts from head_ on.
            ring_[(head_ + kept) % ring_.size()] = item;
            ++kept;
        }
    }
    count_ = kept;
    callDone_.notify_all();
}

void CallQueue::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    // Counted until waker_.Wake() below has returned, because that runs outside the mutex and
    // Shutdown must be able to wait for it.
    Visit visit(visitors_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_) return;
        for (std::size_t i = 0; i < count_; ++i) {
            const Item& waiting = ring_[(head_ + i) % ring_.size()];
            if (waiting.call == nullptr && waiting.message == message && waiting.wparam == wparam &&
                waiting.lparam == lparam)
                return;
        }
        PushLocked(Item{nullptr, message, wparam, lparam});
    }
    waker_.Wake();
}

bool CallQueue::Call(void (*fn)(void*), void* context, bool onWindowThread) {
    if (fn == nullptr || stopped_) return false;
    // Queued from here, the call would leave the window thread waiting for itself.
    if (onWindowThread) {
        fn(context);
        return true;
    }
    Visit visit(visitors_);
    PendingCall call{fn, context};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The unlocked check above is only a shortcut. Without this one, a call queued just after
        // Stop withdrew the others could leave its caller waiting.
        if (stopped_) return false;
        PushLocked(Item{&call, 0, 0, 0});
    }
    waker_.Wake();
    std::unique_lock<std::mutex> lock(mutex_);
    // A call already taken runs to its end even when the queue stops meanwhile.
    callDone_.wait(lock, [&call] { return call.state == PendingCall::Done || call.state == PendingCall::Withdrawn; });
    return call.state == PendingCall::Done;
}

void CallQueue::Wake() {
    Visit visit(visitors_);
    if (!closed_) waker_.Wake();
}

bool CallQueue::ServeOne(WindowEvents& events) {
    Item item{};
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!PopLocked(item)) return false;
        // Popped and marked under one lock, so WithdrawCallsLocked never meets a call that has
        // begun.
        if (item.call != nullptr) item.call->state = PendingCall::Running;
    }
    if (item.call == nullptr) {
        events.OnMessage(item.message, item.wparam, item.lparam);
        return true;
    }
    item.call->fn(item.call->context);
    std::lock_guard<std::mutex> lock(mutex_);
    item.call->state = PendingCall::Done;  // the caller may return (and drop the record) from here on
    callDone_.notify_all();
    return true;
}

void CallQueue::Stop() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return;
    stopped_ = true;
    WithdrawCallsLocked();
}

bool CallQueue::Stopped() const { return stopped_; }

void CallQueue::Close(WindowEvents& events) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        closed_ = true;
        WithdrawCallsLocked();
    }
    // Nothing is added any more; hand over what was posted before the end.
    while (ServeOne(events)) {
    }
}

bool CallQueue::Closed() const { return closed_; }

void CallQueue::Shutdown() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        closed_ = true;
        WithdrawCallsLocked();
        // Only posts are left after the withdrawal, so no caller waits on what is dropped here.
        count_ = 0;
    }
    // Callers released above leave at once; never wait for long.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (visitors_.load() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
}

int CallQueue::Waiting() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<int>(count_);
}

}  // namespace platform
