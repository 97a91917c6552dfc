#include "platform/sleep.h"

#include <errno.h>
#include <sys/prctl.h>
#include <time.h>

namespace platform {

void SleepMilliseconds(unsigned milliseconds) {
    // The run's pauses are counted in passes of a few milliseconds; the
    // kernel's default 50 us timer slack would stretch each of them.
    thread_local bool slackSet = false;
    if (!slackSet) {
        prctl(PR_SET_TIMERSLACK, 1UL);
        slackSet = true;
    }
    timespec left{static_cast<time_t>(milliseconds / 1000u),
                  static_cast<long>(milliseconds % 1000u) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

}  // namespace platform
