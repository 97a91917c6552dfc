#include "app/update_app.h"

#include <cstddef>
#include <cstdio>
#include <memory>

#include "app/stderr_report.h"
#include "ui/update_dialog.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/serial_ports.h"
#include "platform/program_windows.h"
#include "platform/stack_limit.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"

namespace {

// The main window as the application runs it: it notes that the run's end
// message arrived, so a run that never ended (left by the operator, or never
// started) cannot read as a pass.
class MainDialog final : public UpdateDialog {
public:
    MainDialog(platform::WindowFactory& windows, platform::StopRequests& stops)
        : UpdateDialog(windows), stops_(stops) {}

    int OnInitDialog() override {
        // From the first message on, a stop signal reaches this window.
        stops_.SetTarget(GetWindow());
        // Asked to stop before the window was there: nothing is started.
        if (stops_.Requested()) {
            EndDialog(platform::IdCancel);
            return 1;
        }
        return UpdateDialog::OnInitDialog();
    }

    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        if (message == WM_RUN_ENDED) RunEndSeen = true;
        return UpdateDialog::OnMessage(message, wparam, lparam);
    }

    bool RunEndSeen = false;

private:
    platform::StopRequests& stops_;
};

// The dialog with its image buffer is about 0.4 MB. It lives on the main
// thread's stack whenever that stack leaves the window toolkit its room
// beside it.
bool StackHoldsDialog() {
    const std::size_t stack = platform::MainThreadStackSize();
    return stack >= sizeof(MainDialog) &&
           stack - sizeof(MainDialog) >= platform::WindowThreadStackNeed();
}

// How the modal run went.
struct RunOutcome {
    int manufacturingMode = 0;
    std::uint8_t resultCode = 0;
    bool finished = false;
    bool logFailed = false;  // the manufacturing log could not be kept
};

// Parses the switches into the window object, applies the long options and
// runs it modally.
RunOutcome RunMainWindow(UpdateApp& app, MainDialog& dialog, platform::StopRequests& stops, int argc,
                         const char* const* argv, const StartOptions* options, StandardErrorReport& report) {
    app.MainWindow = &dialog;
    // Parsed after the window object exists and before its first message.
    platform::ParseCommandLine(argc, argv, dialog.Options);
    if (options != nullptr) {
        if (options->SelectedPort != 0) dialog.ComPort = options->SelectedPort;
        dialog.InitialLanguageButton = options->options.LanguageButton;
    }
    report = StandardErrorReport(dialog.Options.ManufacturingMode != 0);
    dialog.Report = &report;
    dialog.DoModal();
    stops.SetTarget(nullptr);
    app.MainWindow = nullptr;
    RunOutcome outcome;
    // A manufacturing run posts its end and then closes the window itself;
    // without that message, or with the download still marked as running,
    // the operator left it before its end.
    outcome.finished = dialog.RunEndSeen && dialog.DownloadInProgress.load() == 0;
    outcome.manufacturingMode = dialog.Options.ManufacturingMode;
    outcome.resultCode = dialog.ResultCode.load();
    outcome.logFailed = dialog.ManufacturingLogFailed.load();
    return outcome;
}

// Its own frame: the compiler reserves a function's locals on entry, so the
// dialog must not be a local of the function that decides where it lives.
[[gnu::noinline]] RunOutcome RunOnStack(UpdateApp& app, platform::WindowFactory& windows,
                                        platform::StopRequests& stops, int argc, const char* const* argv,
                                        const StartOptions* options, StandardErrorReport& report) {
    MainDialog dialog(windows, stops);
    return RunMainWindow(app, dialog, stops, argc, argv, options, report);
}

}  // namespace

int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished, bool logFailed) {
    if (manufacturingMode == 0) return 0;
    if (!runFinished) return ExitRunNotFinished;
    if (logFailed) return ExitManufacturingLogFailed;
    return resultCode == UpdateComplete || resultCode == NoUpdateRequired ? 0 : resultCode;
}

UpdateApp::UpdateApp(int argc, const char* const* argv, platform::WindowFactory& windows,
                     const StartOptions* options)
    : argc_(argc), argv_(argv), windows_(windows), options_(options) {}

bool UpdateApp::InitInstance() {
    StandardErrorReport report(false);
    RunOutcome outcome;
    // A stop signal is Done answered Yes; one that comes before the window
    // is held until the window can take it.
    platform::StopRequests stops(WM_STOP_REQUESTED);
    if (StackHoldsDialog()) {
        outcome = RunOnStack(*this, windows_, stops, argc_, argv_, options_, report);
    } else {
        // A stack limit too small for it: the same object on the heap.
        auto dialog = std::make_unique<MainDialog>(windows_, stops);
        outcome = RunMainWindow(*this, *dialog, stops, argc_, argv_, options_, report);
    }
    // The dialog is gone now; its destruction stopped a download thread that
    // still ran, so the report is no longer written to.
    exitStatus_ = ExitStatusFor(outcome.manufacturingMode, outcome.resultCode, outcome.finished, outcome.logFailed);
    report.FinalLine(outcome.resultCode, exitStatus_, outcome.finished, outcome.logFailed);
    return false;
}

int HandleLongOptions(int argc, const char* const* argv, StartOptions& start) {
    start.Rest.assign(static_cast<std::size_t>(argc > 0 ? argc : 0) + 1, nullptr);
    const int count = TakeLongOptions(argc, argv, start.options, start.Rest.data());
    start.Rest.resize(static_cast<std::size_t>(count) + 1);
    LongOptions& options = start.options;
    // Several ports are a station's: none of them becomes a COM port's device.
    if (options.action == LongOptions::Action::Run && options.PortCount == 1) {
        start.SelectedPort = platform::SelectPortDevice(options.PortDevice);
        if (start.SelectedPort == 0) {
            options.action = LongOptions::Action::UsageError;
            std::snprintf(options.Error, sizeof options.Error,
                          "comflash: --port: the device name is too long; see comflash --help");
        }
    }
    switch (options.action) {
    case LongOptions::Action::Run:
        return -1;
    case LongOptions::Action::Help:
        platform::ShowProgramText(UsageText(), false);
        return 0;
    case LongOptions::Action::Version:
        platform::ShowProgramText(VersionText(), false);
        return 0;
    case LongOptions::Action::ListPorts:
        platform::ShowProgramText(platform::SerialPortListing().c_str(), false);
        return 0;
    case LongOptions::Action::UsageError: {
        char line[LongOptions::ErrorSize + 2];
        std::snprintf(line, sizeof line, "%s\n", options.Error);
        platform::ShowProgramText(line, true);
        return ExitUsage;
    }
    }
    return ExitUsage;
}

int RunUpdateApp(int argc, const char* const* argv, const StartOptions* options) {
    platform::ProgramWindows windows;
    UpdateApp app(argc, argv, windows.Factory(), options);
    app.InitInstance();
    return app.ExitStatus();
}
