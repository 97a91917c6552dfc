#include "platform/wake_event.h"

#include <errno.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

namespace platform {

WakeEvent::WakeEvent() : handle_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

WakeEvent::~WakeEvent() {
    if (handle_ >= 0) close(static_cast<int>(handle_));
}

void WakeEvent::Signal() {
    if (handle_ < 0) return;
    const std::uint64_t one = 1;
    (void)!write(static_cast<int>(handle_), &one, sizeof one);
}

bool WakeEvent::Wait(unsigned microseconds) {
    // The same 1 us timer slack as the run's sleeps: the default 50 us would
    // stretch every wait that runs out.
    thread_local bool slackSet = false;
    if (!slackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL);
        slackSet = true;
    }
    const int fd = static_cast<int>(handle_);
    timespec end{};
    clock_gettime(CLOCK_MONOTONIC, &end);
    end.tv_sec += static_cast<time_t>(microseconds / 1000000u);
    end.tv_nsec += static_cast<long>(microseconds % 1000000u) * 1000L;
    if (end.tv_nsec >= 1000000000L) {
        end.tv_nsec -= 1000000000L;
        ++end.tv_sec;
    }
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long leftNs = (static_cast<long long>(end.tv_sec) - now.tv_sec) * 1000000000LL + (end.tv_nsec - now.tv_nsec);
        if (leftNs < 0) leftNs = 0;
        const timespec left{static_cast<time_t>(leftNs / 1000000000LL), static_cast<long>(leftNs % 1000000000LL)};
        if (fd < 0) {
            // No descriptor: a plain sleep keeps the timing, only the early wake is lost.
            if (nanosleep(&left, nullptr) != 0 && errno == EINTR) continue;
            return false;
        }
        pollfd item{fd, POLLIN, 0};
        const int ready = ppoll(&item, 1, &left, nullptr);
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return false;
        std::uint64_t value = 0;
        // Another thread cannot take it: one waiter only. EAGAIN would mean a spurious readiness.
        if (read(fd, &value, sizeof value) == static_cast<ssize_t>(sizeof value)) return true;
        if (leftNs == 0) return false;
    }
}

bool WaitForWake(WakeEvent& wake, unsigned microseconds) { return wake.Wait(microseconds); }

}  // namespace platform
