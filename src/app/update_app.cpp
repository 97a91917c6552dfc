#include "app/update_app.h"

#include <sys/resource.h>

#include <cstddef>
#include <memory>

#include "engine/update_dialog.h"

namespace {

// Room the window thread needs besides the dialog object: the toolkit's
// event dispatch, the handlers and the nested loop of the exit question.
constexpr std::size_t StackReserve = 1024 * 1024;

// The dialog with its image buffer is about 0.4 MB. The main thread's stack
// grows up to the soft RLIMIT_STACK (8 MiB by default on Linux), so it lives
// on the stack whenever that limit leaves the reserve free beside it.
bool StackHoldsDialog() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return false;
    if (limit.rlim_cur == RLIM_INFINITY) return true;
    return limit.rlim_cur >= sizeof(UpdateDialog) + StackReserve;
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
    if (StackHoldsDialog()) {
        UpdateDialog dialog(windows_);
        RunMainWindow(dialog);
    } else {
        // A stack limit too small for it: the same object on the heap.
        auto dialog = std::make_unique<UpdateDialog>(windows_);
        RunMainWindow(*dialog);
    }
    // Leaving the scope above destroyed the dialog, which stops a download
    // thread that still runs.
    return false;
}

void UpdateApp::RunMainWindow(UpdateDialog& dialog) {
    MainWindow = &dialog;
    // Parsed after the window object exists and before its first message.
    platform::ParseCommandLine(argc_, argv_, dialog.Options);
    dialog.DoModal();
    // A manufacturing run ends by closing the window itself after clearing
    // DownloadInProgress; if it is still set, the operator left the run.
    exitStatus_ = ExitStatusFor(dialog.Options.ManufacturingMode, dialog.ResultCode.load(),
                                dialog.DownloadInProgress.load() == 0);
    MainWindow = nullptr;
}
