// comflash.exe: builds the main window on this thread's stack, lets the
// command line set its switches, runs it modally and ends when it closes.
#include "engine/update_dialog.h"
#include "platform/command_line.h"
#include "win32_window.h"

int main(int argc, char** argv) {
    platform::Win32WindowFactory windows;
    UpdateDialog dialog(windows);
    platform::ParseCommandLine(argc, argv, dialog.Options);
    dialog.DoModal();
    return 0;
}
