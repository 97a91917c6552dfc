#pragma once
#include "engine/run_record_json.h"

// GNU-style long options beside the single-letter switches. They are taken
// out of the command line before the switches are parsed, so the switch rules
// never see them and a device path after "--port=" is never read as a switch.
struct LongOptions {
    enum class Action {
        Run,        // no action option: the program runs
        Help,       // --help
        Version,    // --version
        ListPorts,  // --list-ports
        Identify,   // --identify
        UsageError  // an unknown long option or a bad value; Error says which
    };
    static constexpr int ErrorSize = 256;
    // The most devices --port may name (a station of that many units).
    static constexpr int MaxPorts = 64;

    Action action = Action::Run;
    // --port=DEVICE: points into the argument; nullptr when not given. The
    // last one given; every one, in order, in PortDevices.
    const char* PortDevice = nullptr;
    const char* PortDevices[MaxPorts] = {};
    int PortCount = 0;
    // --targets=FILE: a file of ports, one a line, each a station unit; nullptr for none.
    const char* TargetsPath = nullptr;
    // --jobs=N: the most units of a station running at once (1 to 256); 0 when not given.
    int Jobs = 0;
    // --resume: with --report=FILE, a target whose last record there passed with these image files is skipped.
    bool Resume = false;
    // --report=FILE: where each run's JSON line is appended ("-": standard output); nullptr for none.
    const char* ReportPath = nullptr;
    // --language=CODE: the language button it selects; 0 leaves the locale's choice.
    int LanguageButton = 0;
    // --require-all-images: with /F, a pass whose named images did not all go whole fails.
    bool RequireAllImages = false;
    // --watch: with /F, a fixture: every port a slot that updates unit after unit until stopped.
    bool Watch = false;
    // --verify: with /F, the appliance identified again after its reboot.
    bool Verify = false;
    // --station=NAME, --operator=NAME: in every --report line; nullptr when not given.
    const char* Station = nullptr;
    const char* Operator = nullptr;
    // --tag=KEY=VALUE, in order: each points at KEY=VALUE in its argument.
    static constexpr int MaxTags = 16;
    const char* Tags[MaxTags] = {};
    int TagCount = 0;
    // One line without its line end, for Action::UsageError.
    char Error[ErrorSize] = {};
};

// The usage status of sysexits.h: a command line that cannot be run.
constexpr int ExitUsage = 64;

// Takes the long options out of argv[1..argc-1] into `options` and copies
// every other argument, in order and with argv[0] first, to `rest`, which
// must hold argc + 1 entries (it ends with nullptr). Returns the count of
// `rest`. An argument that begins with "--" and has more after it is a long
// option; "--" alone stays a switch as before. The first of --help,
// --version and --list-ports decides the action; any usage error wins.
int TakeLongOptions(int argc, const char* const* argv, LongOptions& options, const char** rest);

// The --help text and the --version line, both ending in a line end.
const char* UsageText();
const char* VersionText();

// The station, operator and tags every --report line carries: --station, or
// this machine's name.
RunLabels RecordLabels(const LongOptions& options);
