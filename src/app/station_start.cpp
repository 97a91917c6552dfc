/*
 * Turns a parsed command line into one run over several ports, or refuses it with a usage message
 * and ExitUsage. StationAsked decides whether this path applies, and StartStation relies on that
 * answer having been true. StartStation then checks the switches and --port names, gathers ports
 * and file targets into one list, drops those --resume may skip, and fills a StationSetup for
 * RunStation or RunFixture. The order matters: each step assumes what the one before it has ruled
 * out.
 */
#include "app/station_start.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "app/resume.h"

#include "app/targets_file.h"
#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/serial_ports.h"
#include "station/fixture.h"
#include "station/station.h"
#include "app/update_app.h"
#include "ui/language_choice.h"

namespace {

// `format` may hold at most two %s; one with a single %s simply leaves `second` unused.
int UsageError(const char* format, const char* first, const char* second = "") {
    char line[600];
    std::snprintf(line, sizeof line, format, first, second);
    platform::ShowProgramText(line, true);
    return ExitUsage;
}

// A command line a station cannot run: ExitUsage after saying why, else 0.
int CheckStation(const StartOptions& start) {
    const LongOptions& options = start.options;
    // PortDevices[0] or TargetsPath is set here, because StationAsked is true only when a port or
    // a targets file was given.
    if (options.Watch && start.switches.ManufacturingMode == 0)
        return UsageError("comflash: --watch runs a fixture with /F only (%s); see comflash --help\n",
                          options.PortCount > 0 ? options.PortDevices[0] : options.TargetsPath);
    if (options.Watch && options.Resume)
        return UsageError("comflash: --resume%s: a fixture takes every unit plugged in; see comflash --help\n", "");
    if (start.switches.ManufacturingMode == 0) {
        // Tested before the port message: with --targets there may be no --port at all, and
        // PortDevices[0] would be nullptr. Past this branch at least two ports were given.
        if (options.TargetsPath != nullptr)
            return UsageError("comflash: --targets=%s: a list of targets is updated with /F only; see comflash "
                              "--help\n",
                              options.TargetsPath);
        return UsageError("comflash: --port is given more than once (%s, ...): a station of several ports runs "
                          "with /F only; see comflash --help\n",
                          options.PortDevices[0]);
    }
    return CheckPorts(options);
}

}  // namespace

int CheckPorts(const LongOptions& options) {
    for (int i = 0; i < options.PortCount; ++i) {
        if (const char* problem = platform::PortNameProblem(options.PortDevices[i]))
            return UsageError("comflash: --port=%s: %s; see comflash --help\n", options.PortDevices[i], problem);
        // Each pair is compared once, the later port against the earlier ones: for A, B, A the
        // match comes at i = 2, j = 0.
        for (int j = 0; j < i; ++j)
            if (platform::SameDevice(options.PortDevices[i], options.PortDevices[j]))
                return UsageError("comflash: --port=%s: the same device as --port=%s; see comflash --help\n",
                                  options.PortDevices[i], options.PortDevices[j]);
    }
    return 0;
}

int CollectTargets(const StartOptions& start, std::vector<Target>& targets) {
    const LongOptions& options = start.options;
    for (int i = 0; i < options.PortCount; ++i) targets.push_back(Target{options.PortDevices[i], "", 0});
    if (options.TargetsPath == nullptr) return 0;
    std::string error;
    if (!ReadTargets(options.TargetsPath, targets, error))
        return UsageError("comflash: --targets: %s; see comflash --help\n", error.c_str());
    // Reached only without --port: a file with no targets beside at least one --port is accepted.
    if (targets.empty())
        return UsageError("comflash: --targets=%s: no target in the file; see comflash --help\n", options.TargetsPath);
    // Pairs of --port devices were already compared in CheckPorts, so this starts at the first
    // file target. With 2 ports and 3 file targets, i runs from 2 to 4 and j from 0, which also
    // catches a file line repeating a port.
    for (std::size_t i = static_cast<std::size_t>(options.PortCount); i < targets.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (!SameTarget(targets[i].port.c_str(), targets[j].port.c_str())) continue;
            const std::string other = targets[j].line == 0 ? "--port=" + targets[j].port
                                                           : "line " + std::to_string(targets[j].line);
            const std::string where = std::string(options.TargetsPath) + ":" + std::to_string(targets[i].line);
            return UsageError("comflash: --targets: %s: the same target as %s; see comflash --help\n",
                              (where + ": " + targets[i].port).c_str(), other.c_str());
        }
    }
    return 0;
}

namespace {

// Takes out of `targets` each one whose last record in `reportPath` is a
// pass with the image files here now, and says so; returns how many.
int SkipPassed(const char* reportPath, std::vector<Target>& targets) {
    // A report that cannot be opened gives no records, so nothing is skipped.
    const std::vector<LastRecord> records = ReadLastRecords(reportPath);
    int skipped = 0;
    std::vector<Target> left;
    for (Target& target : targets) {
        bool skip = false;
        for (const LastRecord& record : records) {
            if (!SameTarget(record.device.c_str(), target.port.c_str())) continue;
            skip = PassedWithTheseImages(record);
            // ReadLastRecords keeps one record per target, so the first match settles it, pass or
            // not.
            break;
        }
        if (!skip) {
            // Only kept targets are moved from; a skipped one still has its strings for the
            // message below.
            left.push_back(std::move(target));
            continue;
        }
        ++skipped;
        const std::string line = "comflash: " + (target.label.empty() ? target.port : target.label) +
                                 ": skipped, passed before with these image files\n";
        platform::ShowProgramText(line.c_str(), true);
    }
    targets = std::move(left);
    return skipped;
}

}  // namespace

bool StationAsked(const StartOptions& start) {
    if (start.options.action != LongOptions::Action::Run) return false;
    // A targets file makes a station even if it names one target, and --watch does so with a
    // single port.
    return start.options.PortCount > 1 || start.options.TargetsPath != nullptr ||
           (start.options.Watch && start.options.PortCount > 0);
}

int StartStation(const StartOptions& start) {
    if (CheckStation(start) != 0) return ExitUsage;
    std::vector<Target> targets;
    if (CollectTargets(start, targets) != 0) return ExitUsage;
    // "-" sends the report to standard output, which cannot be read back for earlier passes.
    if (start.options.Resume && (start.options.ReportPath == nullptr || std::strcmp(start.options.ReportPath, "-") == 0))
        return UsageError("comflash: --resume reads the records of --report=FILE: a file is needed; see comflash "
                          "--help%s\n", "");
    StationSetup setup;
    // Must come before the c_str() calls below, since it moves the strings and replaces the
    // vector. If every target is skipped, the run function is still called, with no devices and
    // the skipped count.
    if (start.options.Resume) setup.skipped = SkipPassed(start.options.ReportPath, targets);
    for (const Target& target : targets) {
        setup.devices.push_back(target.port.c_str());
        setup.unitNames.push_back(target.label.c_str());
    }
    setup.switches = start.switches;
    setup.language = StartLanguageIndex(start.options.LanguageButton);
    setup.reportPath = start.options.ReportPath;
    setup.requireAllImages = start.options.RequireAllImages;
    // 0 means --jobs was not given, and the default in StationSetup stays.
    if (start.options.Jobs > 0) setup.jobs = start.options.Jobs;
    setup.labels = RecordLabels(start.options);
    setup.verify = start.options.Verify;
    setup.verifyBound = VerifyBoundOf();
    if (!start.options.Watch) return RunStation(setup);
    return RunFixture(setup);
}
