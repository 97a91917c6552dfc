// comflash: the firmware update utility's program entry on Linux (Qt).
#include <cstdio>
#include <cstdlib>

#include <QApplication>

#include "app/command_line_options.h"
#include "app/update_app.h"
#include "platform/command_line.h"

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no platform to show windows on. An unattended run
// (the F switch) needs no one to see the window, so it takes the offscreen
// platform; an operator's run cannot work without a display.
bool ChoosePlatform(int argc, const char* const* argv) {
    if (Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
    CommandLineOptions switches;
    platform::ParseCommandLine(argc, argv, switches);
    if (switches.ManufacturingMode != 0) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return true;
    }
    std::fprintf(stderr,
                 "comflash: no display (DISPLAY and WAYLAND_DISPLAY are unset); the window needs one, "
                 "unattended runs use /F\n");
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    // --help, --version, --list-ports and usage errors need no display.
    StartOptions start;
    const int status = HandleLongOptions(argc, argv, start);
    if (status >= 0) return status;
    if (!ChoosePlatform(start.RestCount(), start.Rest.data())) return EXIT_FAILURE;
    // The command line belongs to comflash's switches; Qt sees only the
    // program name, so none of its own options can take an argument away.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    QApplication application(qtArgc, qtArgv);
    return RunUpdateApp(start.RestCount(), start.Rest.data(), &start);
}
