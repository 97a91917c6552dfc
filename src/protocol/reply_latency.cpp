/*
 * Counts delays in fixed steps and walks the counters upward for percentiles, so results are only
 * as fine as one step.
 */
#include "protocol/reply_latency.h"

#include <cstring>

void ReplyLatency::Clear() {
    std::memset(steps_, 0, sizeof steps_);
    count_ = 0;
}

void ReplyLatency::Add(std::uint64_t microseconds) {
    const std::uint64_t step = microseconds / StepUs;
    // 250 us falls in step 2; 200000 us and above share step 1999.
    ++steps_[step < Steps ? step : Steps - 1];
    ++count_;
}

std::uint32_t ReplyLatency::Percentile(unsigned percent) const {
    if (count_ == 0) return 0;
    // The smallest step at or below which `percent` of the samples lie.
    const unsigned long long wanted = (static_cast<unsigned long long>(count_) * percent + 99) / 100;
    unsigned long long seen = 0;
    for (int step = 0; step < Steps; ++step) {
        seen += steps_[step];
        // With 3 samples, 50 percent wants 2, so the second smallest decides. The test for 0
        // passes over empty leading steps when percent is 0.
        if (seen >= wanted && seen != 0) return static_cast<std::uint32_t>(step) * StepUs + StepUs / 2;
    }
    return (Steps - 1) * StepUs + StepUs / 2;
}

LatencySummary ReplyLatency::Summary() const {
    LatencySummary summary;
    summary.replies = count_;
    summary.p50Us = Percentile(50);
    summary.p95Us = Percentile(95);
    return summary;
}
