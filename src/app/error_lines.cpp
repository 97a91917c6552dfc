#include "app/error_lines.h"

#include <cstdio>
#include <cstring>

#include "platform/adapter_info.h"
#include "platform/console.h"

namespace {

void Print(const char* line) { platform::WriteStandardError(line); }

}  // namespace

namespace {

// Who may open the device, and how to become one of them.
void PrintDeviceGroup(const char* device) {
    char group[64];
    if (!platform::DeviceGroup(device, group, sizeof group)) return;
    char line[PortOpenFailureLineSize + 200];
    std::snprintf(line, sizeof line,
                  "comflash: %s belongs to the group %s: sudo usermod -aG %s \"$USER\", then log in again\n", device,
                  group, group);
    Print(line);
}

}  // namespace

void PrintPortFailureDetails(const platform::CommOpenFailure& failure) {
    if (failure.problem == platform::CommOpenProblem::InUse) PrintDeviceHolders(failure.device);
    if (failure.problem == platform::CommOpenProblem::PermissionDenied) PrintDeviceGroup(failure.device);
}

void PrintDeviceHolders(const char* device) {
    if (device == nullptr || *device == '\0') return;
    platform::DeviceHolder holders[8];
    const int count = platform::FindDeviceHolders(device, holders, 8);
    for (int i = 0; i < count; ++i) {
        char line[PortOpenFailureLineSize + 300];
        const char* fix = platform::HolderFix(holders[i].name);
        std::snprintf(line, sizeof line, "comflash: %s is open in %d %s%s%s\n", device, holders[i].pid,
                      holders[i].name, *fix != '\0' ? ": " : "", fix);
        Print(line);
    }
}

void PrintIfSystemConsole(int comPort, const char* device) {
    platform::AdapterInfo adapter;
    platform::ReadAdapterInfo(device, adapter);
    if (!adapter.systemConsole) return;
    char line[PortOpenFailureLineSize + 200];
    std::snprintf(line, sizeof line,
                  "comflash: COM%d (%s) is the system console: it is opened only because it was named; whatever "
                  "reads the console sees the requests\n",
                  comPort, device);
    Print(line);
}

void PrintLateReplies(const std::string& advice) { Print(("comflash: " + advice + "\n").c_str()); }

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
