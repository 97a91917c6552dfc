#pragma once
// What a run learnt about its line: the adapter behind the port and how late
// the appliance's replies came, in words for the trace, standard error and
// the final line.
#include <string>

#include "engine/run_record.h"
#include "platform/adapter_info.h"
#include "protocol/reply_latency.h"

// The run's figure: the image with the most replies, else identification's.
LatencySummary RunLatency(const RunRecord& record);

// Late enough to say why: a few replies, their median above LateReplyUs.
bool RepliesLate(const LatencySummary& latency);

// Its likely cause in a few words: "adapter latency timer" (an FTDI),
// "port server packing" (a device the system knows nothing of: a pty of a
// port server, a network port), else "adapter buffering".
const char* LateCause(const platform::AdapterInfo& adapter);

// "median 15.9 ms, p95 16.1 ms, 5 replies".
std::string LatencyText(const LatencySummary& latency);

// "replies come 15.9 ms late (median; p95 16.1 ms): <the cause>; <its fix>",
// without a line end.
std::string LateRepliesAdvice(const LatencySummary& latency, const platform::AdapterInfo& adapter);
