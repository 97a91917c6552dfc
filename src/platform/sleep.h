#pragma once

namespace platform {

// Suspends the calling thread for at least `milliseconds`.
void SleepMilliseconds(unsigned milliseconds);

}  // namespace platform
