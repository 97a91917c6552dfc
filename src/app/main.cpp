// comflash: the firmware update utility's program entry on Linux (Qt).
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QApplication>
#include <QGuiApplication>
#include <QtGlobal>

#include "engine/command_line_options.h"
#include "app/station.h"
#include "app/update_app.h"
#include "platform/command_line.h"

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

// Qt aborts when it finds no platform to show windows on, or cannot open the
// display it is given (a stale DISPLAY over ssh or in cron). comflash decides
// instead: an unattended run (the F switch) needs no one to see the window,
// so it takes the offscreen platform; an operator's run cannot work without
// a display and says so.
struct PlatformChoice {
    bool run = true;          // false: no display for an operator's run
    bool fallback = false;    // offscreen stands behind the display's platform
    bool unattended = false;
};

PlatformChoice ChoosePlatform(int argc, const char* const* argv) {
    PlatformChoice choice;
    if (Set("QT_QPA_PLATFORM")) return choice;  // the user's own choice stands
    CommandLineOptions switches;
    platform::ParseCommandLine(argc, argv, switches);
    choice.unattended = switches.ManufacturingMode != 0;
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
        std::string platforms;
        if (Set("WAYLAND_DISPLAY")) platforms += "wayland;";
        if (Set("DISPLAY")) platforms += "xcb;";
        // Qt tries them in order: offscreen only when the display cannot be opened.
        platforms += "offscreen";
        setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
        choice.fallback = true;
        return choice;
    }
    if (choice.unattended) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return choice;
    }
    std::fprintf(stderr,
                 "comflash: no display (DISPLAY and WAYLAND_DISPLAY are unset); the window needs one, "
                 "unattended runs use /F\n");
    choice.run = false;
    return choice;
}

// Qt's own lines while it picks its platform: held back, so that a display
// that cannot be opened is told in one line of ours, not in Qt's several.
std::vector<std::string> HeldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    HeldMessages.push_back(qFormatLogMessage(type, context, text).toStdString());
    if (type == QtFatalMsg) {
        // Qt ends the process after this: say everything it said.
        for (const std::string& line : HeldMessages) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

std::string DisplayName() {
    const char* name = std::getenv(Set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    return name != nullptr ? name : "";
}

}  // namespace

int main(int argc, char** argv) {
    // --help, --version, --list-ports and usage errors need no display.
    StartOptions start;
    const int status = HandleLongOptions(argc, argv, start);
    if (status >= 0) return status;
    // A station of several ports has no window.
    if (StationAsked(start)) return RunStation(start);
    const PlatformChoice choice = ChoosePlatform(start.RestCount(), start.Rest.data());
    if (!choice.run) return EXIT_FAILURE;
    // The command line belongs to comflash's switches; Qt sees only the
    // program name, so none of its own options can take an argument away.
    int qtArgc = 1;
    char* qtArgv[] = {argv[0], nullptr};
    const QtMessageHandler previous = qInstallMessageHandler(&HoldMessage);
    QApplication application(qtArgc, qtArgv);
    qInstallMessageHandler(previous);
    if (choice.fallback && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        // Qt's lines about the display it could not open are ours to say once.
        if (!choice.unattended) {
            std::fprintf(stderr, "comflash: the display %s cannot be opened; the window needs one, "
                                 "unattended runs use /F\n", DisplayName().c_str());
            return EXIT_FAILURE;
        }
        std::fprintf(stderr, "comflash: the display %s cannot be opened; running on the offscreen platform\n",
                     DisplayName().c_str());
    } else {
        for (const std::string& line : HeldMessages) std::fprintf(stderr, "%s\n", line.c_str());
    }
    HeldMessages.clear();
    HeldMessages.shrink_to_fit();
    return RunUpdateApp(start.RestCount(), start.Rest.data(), &start);
}
