#include "app/station_start.h"

#include <cstdio>

#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/serial_ports.h"
#include "station/station.h"
#include "ui/language_choice.h"

namespace {

int UsageError(const char* format, const char* first, const char* second = "") {
    char line[600];
    std::snprintf(line, sizeof line, format, first, second);
    platform::ShowProgramText(line, true);
    return ExitUsage;
}

// A command line a station cannot run: ExitUsage after saying why, else 0.
int CheckStation(const StartOptions& start) {
    const LongOptions& options = start.options;
    if (start.switches.ManufacturingMode == 0)
        return UsageError("comflash: --port is given more than once (%s, ...): a station of several ports runs "
                          "with /F only; see comflash --help\n",
                          options.PortDevices[0]);
    for (int i = 0; i < options.PortCount; ++i) {
        if (const char* problem = platform::PortNameProblem(options.PortDevices[i]))
            return UsageError("comflash: --port=%s: %s; see comflash --help\n", options.PortDevices[i], problem);
        for (int j = 0; j < i; ++j)
            if (platform::SameDevice(options.PortDevices[i], options.PortDevices[j]))
                return UsageError("comflash: --port=%s: the same device as --port=%s; see comflash --help\n",
                                  options.PortDevices[i], options.PortDevices[j]);
    }
    return 0;
}

}  // namespace

bool StationAsked(const StartOptions& start) {
    return start.options.action == LongOptions::Action::Run && start.options.PortCount > 1;
}

int StartStation(const StartOptions& start) {
    if (CheckStation(start) != 0) return ExitUsage;
    StationSetup setup;
    setup.devices.assign(start.options.PortDevices, start.options.PortDevices + start.options.PortCount);
    setup.switches = start.switches;
    setup.language = StartLanguageIndex(start.options.LanguageButton);
    setup.reportPath = start.options.ReportPath;
    setup.requireAllImages = start.options.RequireAllImages;
    setup.labels = RecordLabels(start.options);
    return RunStation(setup);
}
