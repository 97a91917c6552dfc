/*
 * Turns SIGTERM, SIGINT and SIGHUP into a message posted to the current target. The handler writes
 * one byte into a non-blocking pipe; a watcher thread reads it and posts under a lock. A request
 * that comes before there is a target is held until SetTarget supplies one. If the pipe or the
 * thread cannot be made, the three signals keep their previous handling.
 */
#include "platform/stop_requests.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char SignalByte = 's';
constexpr char QuitByte = 'q';

// The handler's only work: one byte into the pipe (async-signal-safe).
std::atomic<int> SignalPipe{-1};

void OnStopSignal(int) {
    // write may change errno, and the interrupted code may be about to read its own value.
    const int saved = errno;
    const int fd = SignalPipe.load();
    if (fd >= 0) {
        const char byte = SignalByte;
        (void)!write(fd, &byte, 1);
    }
    errno = saved;
}

}  // namespace

struct StopRequests::Impl {
    unsigned message = 0;
    int pipe[2] = {-1, -1};
    struct sigaction previous[3] = {};
    struct sigaction previousPipe = {};
    std::thread watcher;
    mutable std::mutex lock;  // target and held
    MessageTarget* target = nullptr;
    bool held = false;
    std::atomic<bool> requested{false};

    // Posting under the lock means that once SetTarget(nullptr) returns, no post to the old target
    // is still running. Several requests held without a target collapse into one message.
    void Deliver() {
        requested = true;
        std::lock_guard<std::mutex> guard(lock);
        if (target != nullptr) target->Post(message, 0, 0);
        else held = true;
    }

    // Turns the handler's bytes into posts, off the signal handler.
    void Watch() {
        for (;;) {
            pollfd item{pipe[0], POLLIN, 0};
            // An interrupted poll falls through to the read, which finds nothing, returns -1 and
            // lets the loop start again.
            if (poll(&item, 1, -1) < 0 && errno != EINTR) return;
            char bytes[16];
            const ssize_t got = read(pipe[0], bytes, sizeof bytes);
            if (got == 0) return;
            bool signalled = false;
            for (ssize_t i = 0; i < got; ++i) {
                if (bytes[i] == QuitByte) return;
                signalled = true;
            }
            if (signalled) Deliver();
        }
    }
};

StopRequests::StopRequests(unsigned message) : impl_(std::make_unique<Impl>()) {
    impl_->message = message;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &impl_->previousPipe);

    if (pipe2(impl_->pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    // The reading end blocks in the watcher's poll only; reads stay non-blocking.
    try {
        impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
    } catch (...) {
        close(impl_->pipe[0]);
        close(impl_->pipe[1]);
        impl_->pipe[0] = impl_->pipe[1] = -1;
        return;
    }
    // The descriptor is published before the handlers go in, so the first signal caught already
    // has a pipe to write to.
    SignalPipe.store(impl_->pipe[1]);
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i) sigaction(StopSignals[i], &action, &impl_->previous[i]);
}

StopRequests::~StopRequests() {
    if (impl_->pipe[1] >= 0) {
        // The old handlers return first, then the quit byte ends Watch; the pipe is closed only
        // after the join, since the watcher polls it until then.
        for (int i = 0; i < 3; ++i) sigaction(StopSignals[i], &impl_->previous[i], nullptr);
        SignalPipe.store(-1);
        const char quit = QuitByte;
        while (write(impl_->pipe[1], &quit, 1) < 0 && (errno == EINTR || errno == EAGAIN)) poll(nullptr, 0, 1);
    }
    if (impl_->watcher.joinable()) impl_->watcher.join();
    if (impl_->pipe[0] >= 0) close(impl_->pipe[0]);
    if (impl_->pipe[1] >= 0) close(impl_->pipe[1]);
    // SIGPIPE stays ignored: output may still go to a closed pipe on the way out.
}

void StopRequests::SetTarget(MessageTarget* target) {
    std::lock_guard<std::mutex> guard(impl_->lock);
    impl_->target = target;
    if (target != nullptr && impl_->held) {
        impl_->held = false;
        target->Post(impl_->message, 0, 0);
    }
}

bool StopRequests::Requested() const { return impl_->requested.load(); }

}  // namespace platform
