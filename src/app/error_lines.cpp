#include "app/error_lines.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/debug_output.h"

namespace {

void Print(const char* line) { platform::WriteStandardError(line); }

}  // namespace

void PrintPortOpenFailure(const platform::CommOpenFailure& failure) {
    char line[PortOpenFailureLineSize + 1];
    FormatPortOpenFailure(failure, line, sizeof line - 1);
    std::strcat(line, "\n");
    // The debugger hears it too where it is not standard error already.
    if (!platform::DebugOutputIsStandardError() && failure.problem != platform::CommOpenProblem::NameTooLong)
        platform::DebugOutput(line);
    Print(line);
}

void PrintLogFault(const LogFault& fault) {
    char line[LogFaultLineSize + 1];
    FormatLogFault(fault, line, sizeof line - 1);
    std::strcat(line, "\n");
    Print(line);
}

void PrintNoDisplay() {
    Print("comflash: no display (DISPLAY and WAYLAND_DISPLAY are unset); the window needs one, "
          "unattended runs use /F\n");
}

void PrintDisplayUnopenable(const char* display) {
    char line[512];
    std::snprintf(line, sizeof line,
                  "comflash: the display %s cannot be opened; the window needs one, unattended runs use /F\n", display);
    Print(line);
}

void PrintRunningOffscreen(const char* display) {
    char line[512];
    std::snprintf(line, sizeof line, "comflash: the display %s cannot be opened; running on the offscreen platform\n",
                  display);
    Print(line);
}

void PrintToolkitLine(const char* line) {
    Print(line);
    Print("\n");
}

void PrintWindowFault(const platform::WindowFault& fault) {
    char line[1400];
    switch (fault.kind) {
    case platform::WindowFaultKind::NoWakeChannel:
        std::snprintf(line, sizeof line, "comflash: no wake-up channel for the window (%s)\n",
                      std::strerror(fault.systemError));
        break;
    case platform::WindowFaultKind::ScreenshotNotSaved:
        std::snprintf(line, sizeof line, "comflash: cannot save the screenshot to %s\n", fault.path ? fault.path : "");
        break;
    default: return;
    }
    Print(line);
}
