#pragma once
#include <string>

#include "engine/identify_probe.h"
#include "engine/run_record.h"

// What a --report line says about one run besides its record.
struct RunReportFacts {
    bool identifyOnly = false;     // --identify: no transfers
    int comPort = 1;
    const char* device = nullptr;  // a device named by itself (a station's unit); nullptr: COM port's
    int resultCode = -1;           // -1: none (an identification)
    int exitStatus = -1;           // -1: the program goes on (a window run without /F)
    const char* mfgLog = nullptr;  // the MfgLog.txt line without its line end; nullptr for none
    const char* oemName = nullptr; // the /O brand, "" or nullptr for none
    const ImagePlan* plan = nullptr;  // with --identify: the images an update would send
};

// One run as one JSON object on one line, ending in '\n'.
std::string RunRecordJson(const RunRecord& record, const RunReportFacts& facts);

// Appends `line` to `path` ("-": standard output) in one write, flushed to
// disk. False, with the file and the reason on standard error, when it
// did not get there whole.
bool WriteRunReport(const char* path, const std::string& line);
