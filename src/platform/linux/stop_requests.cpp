#include "platform/stop_requests.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

namespace platform {

namespace {

constexpr int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr char SignalByte = 's';
constexpr char QuitByte = 'q';

// The handler's only work: one byte into the pipe (async-signal-safe). The
// pipe and the handler stay for the program's life, so a signal that comes
// while the program is on its way out finds them still there and changes
// nothing; no descriptor the handler may write to is ever closed.
int SignalPipe[2] = {-1, -1};
std::atomic<bool> Watching{false};  // a StopRequests reads the pipe

void OnStopSignal(int) {
    const int saved = errno;
    if (Watching.load()) {
        const char byte = SignalByte;
        (void)!write(SignalPipe[1], &byte, 1);
    }
    errno = saved;
}

// Once: the pipe, then the handler. False when there is no pipe.
bool InstallForProgramLife() {
    static const bool installed = [] {
        if (pipe2(SignalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return false;
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        for (const int signal : StopSignals) sigaction(signal, &action, nullptr);
        return true;
    }();
    return installed;
}

void DrainPipe() {
    char bytes[64];
    while (read(SignalPipe[0], bytes, sizeof bytes) > 0) {
    }
}

}  // namespace

struct StopRequests::Impl {
    unsigned message = 0;
    int exitIfStuck = 0;
    unsigned stuckWaitMs = 0;
    StopHalt* halt = nullptr;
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

    // Turns the handler's bytes into posts, off the signal handler. Once a
    // request has come, the program has a bounded time to go: a window
    // thread stuck where no message reaches it must not keep it for ever.
    void Watch() {
        using Clock = std::chrono::steady_clock;
        Clock::time_point deadline{};
        for (;;) {
            int waitMs = -1;
            if (requested.load()) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
                if (left.count() <= 0) {
                    if (!Watching.load()) return;  // the program is past its window: it ends by itself
                    _exit(exitIfStuck);  // the kernel closes the port and drops its lock
                }
                waitMs = static_cast<int>(left.count());
            }
            pollfd item{SignalPipe[0], POLLIN, 0};
            if (poll(&item, 1, waitMs) < 0 && errno != EINTR) return;
            char bytes[16];
            const ssize_t got = read(SignalPipe[0], bytes, sizeof bytes);
            if (got == 0) return;
            bool signalled = false;
            for (ssize_t i = 0; i < got; ++i) {
                if (bytes[i] == QuitByte) return;
                signalled = true;
            }
            if (!signalled) continue;
            // Only the first request starts the clock and is posted; a later
            // one while the program stops changes nothing.
            if (requested.load()) continue;
            deadline = Clock::now() + std::chrono::milliseconds(stuckWaitMs);
            requested = true;
            // Before the post and with no lock held: what must stop does so
            // now, not once the main thread gets to it.
            if (halt != nullptr) halt->HaltNow();
            Deliver();
        }
    }
};

StopRequests::StopRequests(unsigned message, int exitIfStuck, unsigned stuckWaitMs)
    : StopRequests(message, Setup{exitIfStuck, stuckWaitMs, nullptr, false}) {}

StopRequests::StopRequests(unsigned message, const Setup& setup) : impl_(std::make_unique<Impl>()) {
    impl_->message = message;
    impl_->exitIfStuck = setup.exitIfStuck;
    impl_->stuckWaitMs = setup.stuckWaitMs;
    impl_->halt = setup.halt;
    // For good: output may go to a closed pipe on the way out too.
    IgnoreWriteSignals();

    if (!InstallForProgramLife()) return;
    DrainPipe();  // what an earlier object left unread is not this one's
    try {
        impl_->watcher = std::thread([impl = impl_.get()] { impl->Watch(); });
    } catch (...) {
        return;
    }
    Watching.store(true);
}

void IgnoreWriteSignals() {
    // A file-size limit fails a log's write (EFBIG), which is said, instead
    // of ending the program mid-image.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
    sigaction(SIGXFSZ, &ignore, nullptr);
}

StopRequests::~StopRequests() {
    if (!impl_->watcher.joinable()) return;
    // From here on a signal is read by nobody: it changes nothing.
    Watching.store(false);
    const char quit = QuitByte;
    // A full pipe holds signal bytes the watcher is reading: room comes.
    while (write(SignalPipe[1], &quit, 1) < 0 && (errno == EINTR || errno == EAGAIN)) poll(nullptr, 0, 1);
    impl_->watcher.join();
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
