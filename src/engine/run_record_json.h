#pragma once
#include <string>
#include <utility>
#include <vector>

#include "engine/identify_probe.h"
#include "engine/run_record.h"

// The version of the --report line's layout: raised when a key changes its
// meaning or goes away, so a reader can tell lines apart.
constexpr int RunRecordSchemaVersion = 2;

// Who and where a run was made, as the command line told: in every line.
struct RunLabels {
    std::string station;       // --station, else the host name; "" when neither is known
    std::string operatorName;  // --operator; "" for none
    std::vector<std::pair<std::string, std::string>> tags;  // --tag KEY=VALUE, in order
};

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
    const RunLabels* labels = nullptr;  // nullptr: no station, operator or tags
};

// One run as one JSON object on one line, ending in '\n'.
std::string RunRecordJson(const RunRecord& record, const RunReportFacts& facts);

// Appends `line` to `path` ("-": standard output) in one write, flushed to
// disk. False, with the file and the reason on standard error, when it
// did not get there whole.
bool WriteRunReport(const char* path, const std::string& line);
