#pragma once
// What a window backend could not do, as values: the program words them.
// Until a printer is set a fault goes unsaid.

namespace platform {

enum class WindowFaultKind {
    NoWakeChannel,       // the window cannot be reached from other threads; systemError says why
    ScreenshotNotSaved,  // the hidden screenshot hook could not write `path`
};

struct WindowFault {
    WindowFaultKind kind;
    int systemError = 0;
    const char* path = nullptr;
};

using WindowFaultPrinter = void (*)(const WindowFault& fault);
void SetWindowFaultPrinter(WindowFaultPrinter printer);
// Told when it happens, so that it stands where it did among the other lines.
void ReportWindowFault(const WindowFault& fault);

}  // namespace platform
