// comflash.exe: the program entry on Windows. The C run-time splits the
// command line into argv; the exe is linked with a stack reserve of 1 MiB,
// room for the 0.4 MB main window beside the dialog manager.
#include "app/station_start.h"
#include "app/update_app.h"

int main(int argc, char** argv) {
    // --help, --version and --list-ports never open the window.
    StartOptions start;
    const int status = HandleLongOptions(argc, argv, start);
    if (status >= 0) return status;
    // A station of several ports has no window.
    if (StationAsked(start)) return StartStation(start);
    return RunUpdateApp(start);
}
