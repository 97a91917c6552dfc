// comflash.exe: builds the main window on this thread's stack (the program's
// stack reserve is set to 1 MiB at link time, room for its 0.4 MB), lets the
// command line set its switches, runs it modally and ends when it closes.
#include "engine/update_dialog.h"
#include "platform/command_line.h"
#include "win32_window.h"

namespace {

// A manufacturing run that was left before it ended has no ResultCode of its
// own and must not read as a pass (the Linux program's status, likewise).
constexpr int ExitRunNotFinished = 10;

int ExitStatusOf(const UpdateDialog& dialog) {
    if (dialog.Options.ManufacturingMode == 0) return 0;
    if (dialog.DownloadInProgress.load() != 0) return ExitRunNotFinished;
    const std::uint8_t result = dialog.ResultCode.load();
    return result == UpdateComplete || result == NoUpdateRequired ? 0 : result;
}

}  // namespace

int main(int argc, char** argv) {
    platform::Win32WindowFactory windows;
    UpdateDialog dialog(windows);
    platform::ParseCommandLine(argc, argv, dialog.Options);
    dialog.DoModal();
    return ExitStatusOf(dialog);
}
