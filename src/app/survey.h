#pragma once
#include <string>
#include <vector>

#include "app/update_app.h"
#include "engine/identify_probe.h"

// A survey: --identify with a targets file or several --port's.
bool SurveyAsked(const StartOptions& start);

// Identifies every target, up to --jobs at once, with nothing but
// identification requests; one --report line each; prints the survey's
// table. Returns 0 when every target was identified, 13 when one was not,
// 10 when a stop request ended it, 64 for a command line it cannot run.
int StartSurvey(const StartOptions& start);

// One target's identification, for the table.
struct SurveyEntry {
    std::string name;  // its label, else its port
    RunRecord record;
    ImagePlan plan;
    int status = 3;  // ProbeStatus
    bool probed = false;  // false: a stop came before its turn
};

// The table: a row per product family and application version with how
// many appliances and how many an update with these image files would
// change, then the targets not identified; lines end in '\n'.
std::string SurveyTable(const std::vector<SurveyEntry>& entries);
