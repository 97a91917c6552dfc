#pragma once
#include <chrono>
#include <cstdint>
#include <vector>

#include "app/long_options.h"
#include "engine/command_line_options.h"
#include "engine/run_outcome.h"
#include "platform/window.h"

class UpdateDialog;

// The long options, the switches and what the program start made of them;
// parsed once per program.
struct StartOptions {
    LongOptions options;
    // The switches (F, D, O<brand>) of the arguments left after the long options.
    CommandLineOptions switches;
    // The COM port the one --port device is shown as (1 to 4); 0 without it.
    int SelectedPort = 0;
    // The arguments left for the switches, argv[0] first, ending in nullptr.
    std::vector<const char*> Rest;
    int RestCount() const { return Rest.empty() ? 0 : static_cast<int>(Rest.size()) - 1; }
};

// Takes the long options out of the command line, parses the switches and
// carries out those that end the program at once (--help, --version,
// --list-ports, --identify, a usage error). Returns -1 when the program is to
// run with `start`, else the exit status. Needs no window toolkit.
int HandleLongOptions(int argc, const char* const* argv, StartOptions& start);

// The application object: builds the main window, hands it its switches and
// its line, and runs it modally; when the window closes, the program ends.
class UpdateApp {
public:
    // `options`: the start already made of the command line, or nullptr (the
    // switches are then parsed from argv).
    UpdateApp(int argc, const char* const* argv, platform::WindowFactory& windows,
              const StartOptions* options = nullptr);
    UpdateApp(const UpdateApp&) = delete;
    UpdateApp& operator=(const UpdateApp&) = delete;

    // Start-up. Returns false: the program ends when it returns.
    bool InitInstance();
    // Valid after InitInstance.
    int ExitStatus() const { return exitStatus_; }

    // The application's main window while its modal run lasts, else null.
    UpdateDialog* MainWindow = nullptr;

private:
    StartOptions start_;
    platform::WindowFactory& windows_;
    int exitStatus_ = 0;
};

// The program once its toolkit is ready: the application object on the
// program's window toolkit, started up; returns the process exit status.
int RunUpdateApp(const StartOptions& start);

// How long --verify waits for the appliance; COMFLASH_VERIFY_BOUND_MS, a
// test setting, shortens it.
std::chrono::milliseconds VerifyBoundOf();
