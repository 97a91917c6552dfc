#pragma once
#include <cstdint>

// How late the appliance's replies come, beyond the line's own time: from
// the last byte of a request on the wire to the first byte of its reply,
// less the reply's wire time. Samples go into a fixed histogram of 0.1 ms
// steps (nothing allocated per reply); what does not fit counts in its last step.
struct LatencySummary {
    unsigned replies = 0;
    std::uint32_t p50Us = 0;
    std::uint32_t p95Us = 0;
};

class ReplyLatency {
public:
    static constexpr std::uint32_t StepUs = 100;
    static constexpr int Steps = 2000;  // up to 200 ms

    void Clear();
    void Add(std::uint64_t microseconds);
    unsigned Count() const { return count_; }
    // The median and the 95th percentile, each the middle of its step.
    LatencySummary Summary() const;

private:
    std::uint32_t Percentile(unsigned percent) const;
    std::uint32_t steps_[Steps] = {};
    unsigned count_ = 0;
};

// Above this median the replies are late enough to say why (a USB
// adapter's latency timer, a port server's packing).
constexpr std::uint32_t LateReplyUs = 3000;
