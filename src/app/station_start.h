#pragma once
#include <vector>

#include "app/targets_file.h"
#include "app/update_app.h"

// A station: --port given more than once.
bool StationAsked(const StartOptions& start);

// Checks the station's command line (ExitUsage after saying why: no F
// switch, a device name that cannot be a line, a device given twice) and
// runs the station; returns its exit status.
int StartStation(const StartOptions& start);

// The --port devices (ExitUsage after saying why for one that cannot be a
// line or is given twice, else 0).
int CheckPorts(const LongOptions& options);

// The --port's, then the targets file's lines; ExitUsage after saying why
// for a file that does not read, names nothing, or names a target twice, else 0.
int CollectTargets(const StartOptions& start, std::vector<Target>& targets);
