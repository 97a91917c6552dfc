#pragma once
#include <memory>

#include "platform/message_target.h"

namespace platform {

// What must stop at once when a stop is requested, whatever the window or
// main thread is doing (blocked writing standard error, say). Called once,
// on the thread that takes the request, with no lock of StopRequests held.
class StopHalt {
public:
    virtual void HaltNow() = 0;

protected:
    ~StopHalt() = default;
};

// Requests from outside to stop the program (Linux: SIGTERM, SIGINT and
// SIGHUP; Windows: Ctrl+C, Ctrl+Break and closing the console), the first
// turned into `message` posted to the window, so the window thread handles
// it like any other message; one at a time. The handler, once installed,
// stays for the program's life: a request after the first, or after the
// object is gone, changes nothing. Once a request has come, the program has
// `stuckWaitMs` to destroy the object; if it has not by then (its window
// thread stuck where no message reaches it), the process ends with
// `exitIfStuck`.
// Construction also calls IgnoreWriteSignals.
class StopRequests {
public:
    static constexpr unsigned DefaultStuckWaitMs = 5000;
    struct Setup {
        int exitIfStuck = 0;
        unsigned stuckWaitMs = DefaultStuckWaitMs;
        // Told of the first request before it is posted; it must outlive
        // this object. nullptr for none.
        StopHalt* halt = nullptr;
        // Windows: a program without a window of its own (the station) takes
        // a polite close too (WM_CLOSE from another program, the end of the
        // session) through a hidden window. Linux has nothing like it.
        bool closeMessages = false;
    };
    explicit StopRequests(unsigned message, int exitIfStuck = 0, unsigned stuckWaitMs = DefaultStuckWaitMs);
    StopRequests(unsigned message, const Setup& setup);
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // Any thread: where requests go from now on; nullptr holds them. A
    // request held so far is posted at once. After SetTarget(nullptr)
    // returns, nothing is posted to the old target any more.
    void SetTarget(MessageTarget* target);
    // True once a request has come (posted or held).
    bool Requested() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// From now on a write to a closed pipe, or past a file-size limit, fails
// with an error (EPIPE, EFBIG) instead of ending the program (Linux: SIGPIPE
// and SIGXFSZ ignored for good; Windows has neither).
void IgnoreWriteSignals();

}  // namespace platform
