#include "app/update_app.h"

#include <cstddef>
#include <memory>

#include "engine/update_dialog.h"
#include "platform/command_line.h"
#include "platform/program_windows.h"
#include "platform/stack_limit.h"
#include "platform/stop_requests.h"
#include "ui/dialog_template.h"

namespace {

// The main window as the application runs it: it notes that the run's end
// message arrived, so a run that never ended (left by the operator, or never
// started) cannot read as a pass.
class MainDialog final : public UpdateDialog {
public:
    explicit MainDialog(platform::WindowFactory& windows, platform::StopRequests& stops)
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

// Parses the switches into the window object and runs it modally; returns
// the process exit status.
int RunMainWindow(UpdateApp& app, MainDialog& dialog, platform::StopRequests& stops, int argc,
                  const char* const* argv) {
    app.MainWindow = &dialog;
    // Parsed after the window object exists and before its first message.
    platform::ParseCommandLine(argc, argv, dialog.Options);
    dialog.DoModal();
    stops.SetTarget(nullptr);
    app.MainWindow = nullptr;
    // A manufacturing run posts its end and then closes the window itself;
    // without that message, or with the download still marked as running,
    // the operator left it before its end.
    const bool finished = dialog.RunEndSeen && dialog.DownloadInProgress.load() == 0;
    return ExitStatusFor(dialog.Options.ManufacturingMode, dialog.ResultCode.load(), finished);
}

// Its own frame: the compiler reserves a function's locals on entry, so the
// dialog must not be a local of the function that decides where it lives.
[[gnu::noinline]] int RunOnStack(UpdateApp& app, platform::WindowFactory& windows, platform::StopRequests& stops,
                                 int argc, const char* const* argv) {
    MainDialog dialog(windows, stops);
    return RunMainWindow(app, dialog, stops, argc, argv);
}

}  // namespace

int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished) {
    if (manufacturingMode == 0) return 0;
    if (!runFinished) return ExitRunNotFinished;
    return resultCode == UpdateComplete || resultCode == NoUpdateRequired ? 0 : resultCode;
}

UpdateApp::UpdateApp(int argc, const char* const* argv, platform::WindowFactory& windows)
    : argc_(argc), argv_(argv), windows_(windows) {}

bool UpdateApp::InitInstance() {
    // A stop signal is Done answered Yes; one that comes before the window
    // is held until the window can take it.
    platform::StopRequests stops(WM_STOP_REQUESTED);
    if (StackHoldsDialog()) {
        exitStatus_ = RunOnStack(*this, windows_, stops, argc_, argv_);
    } else {
        // A stack limit too small for it: the same object on the heap.
        auto dialog = std::make_unique<MainDialog>(windows_, stops);
        exitStatus_ = RunMainWindow(*this, *dialog, stops, argc_, argv_);
    }
    // The dialog is gone now; its destruction stopped a download thread that still ran.
    return false;
}

int RunUpdateApp(int argc, const char* const* argv) {
    platform::ProgramWindows windows;
    UpdateApp app(argc, argv, windows.Factory());
    app.InitInstance();
    return app.ExitStatus();
}
