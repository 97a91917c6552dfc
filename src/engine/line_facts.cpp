#include "engine/line_facts.h"

#include <cstdio>

namespace {

// Milliseconds with one decimal, from whole numbers (no locale).
std::string Milliseconds(std::uint32_t microseconds) {
    const unsigned tenths = (microseconds + 50) / 100;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u ms", tenths / 10, tenths % 10);
    return text;
}

}  // namespace

LatencySummary RunLatency(const RunRecord& record) {
    LatencySummary best = record.identificationLatency;
    for (const ImageRecord& image : record.images)
        if (image.latency.replies > best.replies) best = image.latency;
    return best;
}

bool RepliesLate(const LatencySummary& latency) { return latency.replies >= 3 && latency.p50Us > LateReplyUs; }

const char* LateCause(const platform::AdapterInfo& adapter) {
    if (platform::IsFtdi(adapter)) return "adapter latency timer";
    if (!adapter.found) return "port server packing";
    return "adapter buffering";
}

std::string LatencyText(const LatencySummary& latency) {
    return "median " + Milliseconds(latency.p50Us) + ", p95 " + Milliseconds(latency.p95Us) + ", " +
           std::to_string(latency.replies) + (latency.replies == 1 ? " reply" : " replies");
}

std::string LateRepliesAdvice(const LatencySummary& latency, const platform::AdapterInfo& adapter) {
    std::string text = "replies come " + Milliseconds(latency.p50Us) + " late (median; p95 " +
                       Milliseconds(latency.p95Us) + "): ";
    if (platform::IsFtdi(adapter)) {
        text += "the adapter's latency timer holds them";
        if (adapter.latencyTimerMs >= 0) text += " (" + std::to_string(adapter.latencyTimerMs) + " ms now)";
        const std::string fix = platform::LatencyTimerFix(adapter);
        if (!fix.empty()) text += "; " + fix;
    } else if (!adapter.found) {
        text += "a port server packs them before passing them on (ser2net: chardelay: false on the port's "
                "connection), or a USB adapter's latency timer holds them (an FTDI's: set it to 1 ms)";
    } else {
        text += "the adapter holds them back; an FTDI adapter with its latency timer at 1 ms answers in time";
    }
    return text;
}
