#pragma once
#include <string>
#include <vector>

#include <chrono>

#include <cstdint>

#include "engine/command_line_options.h"
#include "engine/run_record_json.h"

// Exit status of a station in which at least one unit did not pass; each
// unit's own status is in the summary.
constexpr int ExitStationUnitFailed = 13;

// The name a unit's logs and lines carry, from its device as the user wrote
// it: the last part of the path ("ttyUSB0", a by-id link's name, "COM5"),
// with the folder before it for a bare number ("pts3"), and every character
// but letters, digits, '.', '-' and '_' made '_'; one longer than 200
// characters keeps its first 191 and ends in '-' and a hash of the device.
std::string UnitName(const char* device);
// UnitName of each device, a repeated one made unique with "-2", "-3", ...
std::vector<std::string> UnitNames(const std::vector<const char*>& devices);

// How many units of a station run at once unless --jobs says otherwise, and
// the most --jobs may ask for.
constexpr int DefaultStationJobs = 16;
constexpr int MaxStationJobs = 256;

// What a station is started with, its command line already checked.
struct StationSetup {
    std::vector<const char*> devices;  // one unit each, in --port order
    // A name for each device's unit instead of its device's (a label of the
    // targets file); empty, or nullptr for one, keeps the device's.
    std::vector<const char*> unitNames;
    CommandLineOptions switches;       // F is on
    std::uint8_t language = 0;         // the run's language index
    const char* reportPath = nullptr;  // --report's file, nullptr for none
    bool requireAllImages = false;     // --require-all-images
    int jobs = DefaultStationJobs;     // the most units running at once; the rest wait their turn
    int skipped = 0;                   // targets left out: they passed before (--resume)
    RunLabels labels;                  // in every --report line
    // --verify: each unit identified again after its reboot, waiting up to the bound.
    bool verify = false;
    std::chrono::milliseconds verifyBound{0};
};

// One manufacturing run per device, up to `jobs` at the same time, without a window;
// standard error shows each unit and a summary. Returns the exit status: 0
// when every unit passed, ExitStationUnitFailed when one did not,
// ExitRunNotFinished when a stop request ended the station.
int RunStation(const StationSetup& setup);
