#pragma once
#include <string>
#include <vector>

#include "app/update_app.h"

// Exit status of a station in which at least one unit did not pass; each
// unit's own status is in the summary.
constexpr int ExitStationUnitFailed = 13;

// A station: --port given more than once.
bool StationAsked(const StartOptions& start);

// The name a unit's logs and lines carry, from its device as the user wrote
// it: the last part of the path ("ttyUSB0", a by-id link's name, "COM5"),
// with the folder before it for a bare number ("pts3"), and every character
// but letters, digits, '.', '-' and '_' made '_'; one longer than 200
// characters keeps its first 191 and ends in '-' and a hash of the device.
std::string UnitName(const char* device);
// UnitName of each device, a repeated one made unique with "-2", "-3", ...
std::vector<std::string> UnitNames(const std::vector<const char*>& devices);

// One manufacturing run per --port device, all at the same time, without a
// window; standard error shows each unit and a summary. Returns the exit
// status: 0 when every unit passed, ExitStationUnitFailed when one did not,
// ExitRunNotFinished when a stop request ended the station, ExitUsage for a
// command line that cannot be run (no F switch, a device given twice).
int RunStation(const StartOptions& start);
