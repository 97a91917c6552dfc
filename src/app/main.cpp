// comflash: the firmware update utility's program entry on Linux (Qt).
#include <cstdlib>
#include <string>

#include "app/error_lines.h"
#include "app/station_start.h"
#include "app/update_app.h"
#include "platform/qt/qt_start.h"

int main(int argc, char** argv) {
    // --help, --version, --list-ports and usage errors need no display.
    StartOptions start;
    const int status = HandleLongOptions(argc, argv, start);
    if (status >= 0) return status;
    // A station of several ports has no window.
    if (StationAsked(start)) return StartStation(start);
    // With the F switch nobody needs to see the window.
    platform::qt::QtStart qt(argv[0], start.switches.ManufacturingMode != 0);
    switch (qt.Result()) {
    case platform::qt::QtStartResult::NoDisplay:
        PrintNoDisplay();
        return EXIT_FAILURE;
    case platform::qt::QtStartResult::DisplayUnopenable:
        PrintDisplayUnopenable(qt.DisplayName().c_str());
        return EXIT_FAILURE;
    case platform::qt::QtStartResult::Offscreen:
        PrintRunningOffscreen(qt.DisplayName().c_str());
        break;
    case platform::qt::QtStartResult::Ready:
        for (const std::string& line : qt.HeldLines()) PrintToolkitLine(line.c_str());
        break;
    }
    qt.DropHeldLines();
    return RunUpdateApp(start);
}
