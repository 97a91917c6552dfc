#pragma once
#include <cstdint>
#include <vector>

#include "app/long_options.h"
#include "engine/run_record.h"
#include "platform/window.h"

class UpdateDialog;

// Exit status of a manufacturing run that was left before it ended (the
// operator confirmed leaving): no ResultCode belongs to it, and it must not
// read as a pass.
constexpr int ExitRunNotFinished = 10;

// Exit status of a manufacturing run whose MfgLog.txt could not be kept (an
// old log not removed, or the run's line not written whole): a script must
// not trust what the file says.
constexpr int ExitManufacturingLogFailed = 12;

// Exit status of a manufacturing run that would have passed, under
// --require-all-images, when not every image the catalogue names for the
// product went whole (one could not be loaded, or no update was required).
constexpr int ExitImagesNotAllSent = 11;

// `status` as --require-all-images (`required`) makes it: a pass (0) becomes
// ExitImagesNotAllSent unless the run sent every named image whole.
int RequiringAllImages(int status, bool required, const RunRecord& record);

// The process exit status: 0 without the F switch; with it 0 for a pass
// (ResultCode 0 or 7), 1 for a run that could not open the port (whatever
// its ResultCode: identification that cannot open it concludes "no
// product"), the ResultCode for any other outcome, ExitRunNotFinished when
// the run had not ended, and ExitManufacturingLogFailed for an ended run
// without its log.
int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished, bool logFailed = false,
                  bool portNotOpened = false);

// The long options and what the program start made of them.
struct StartOptions {
    LongOptions options;
    int SelectedPort = 0;  // the COM port --port made the device's (1 to 4); 0 without it
    // The arguments left for the switches, argv[0] first, ending in nullptr.
    std::vector<const char*> Rest;
    int RestCount() const { return Rest.empty() ? 0 : static_cast<int>(Rest.size()) - 1; }
};

// Takes the long options out of the command line and carries out those
// that end the program at once (--help, --version, --list-ports, a usage
// error). Returns -1 when the program is to run with `start`, else the exit
// status. Needs no window toolkit.
int HandleLongOptions(int argc, const char* const* argv, StartOptions& start);

// The application object: builds the main window, parses the switches into
// it and runs it modally; when the window closes, the program ends.
class UpdateApp {
public:
    // `options`: the long options already taken out of argv, or nullptr.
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
    int argc_;
    const char* const* argv_;
    platform::WindowFactory& windows_;
    const StartOptions* options_;
    int exitStatus_ = 0;
};

// The program once its toolkit is ready: the application object on the
// program's window toolkit, started up; returns the process exit status.
// `argv` holds the switches only (the long options taken out into `options`).
int RunUpdateApp(int argc, const char* const* argv, const StartOptions* options = nullptr);
