// UpdateRun: what the run learns about its line (the adapter, late replies), for the record and the trace.
#include <climits>

#include "engine/line_facts.h"
#include "engine/run_trace.h"
#include "engine/update_run.h"
#include "platform/serial_ports.h"

void UpdateRun::RecordAdapter() {
    char device[4096];
    const char* path = LineDevice.c_str();
    if (LineDevice.empty()) path = platform::ComPortDevice(ComPort, device, sizeof device) ? device : nullptr;
    platform::ReadAdapterInfo(path, Record.adapter);
    const std::string description = platform::AdapterDescription(Record.adapter);
    if (!description.empty()) RUN_TRACE("Adapter:\t\t\t\t\t- %s\r\n", description.c_str());
    if (Record.adapter.systemConsole) RUN_TRACE("Adapter:\t\t\t\t\t- the system console\r\n");
}

void UpdateRun::TraceIfLate(const LatencySummary& latency) {
    if (lateTraced_ || !RepliesLate(latency)) return;
    lateTraced_ = true;
    RUN_TRACE("Late replies:\t\t\t\t- %s\r\n", LateRepliesAdvice(latency, Record.adapter).c_str());
}
