#include "app/error_lines.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"

namespace {

void Print(const char* line) { platform::WriteStandardError(line); }

}  // namespace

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
