#include "window_run.h"

#include "ui/main_window_template.h"

namespace harness {

namespace {

std::uint16_t English() { return 0x0409; }

}  // namespace

// --- WindowRun ---

void ConfigureDialog(UpdateDialog& dialog) {
    NameTestPorts();
    dialog.Sleep = &FastSleep;
    dialog.WaitForWake = &FastWait;
    dialog.LanguageIdSource = &English;
    // Each simulator's pty goes at its end: the runs here are not about the
    // port buttons following that (port_watch_test is).
    dialog.WatchPorts = false;
}

std::unique_ptr<UpdateDialog> MakeDialog(platform::headless::HeadlessWindowFactory& factory) {
    auto dialog = std::make_unique<UpdateDialog>(factory);
    ConfigureDialog(*dialog);
    return dialog;
}

WindowRun::WindowRun(std::unique_ptr<UpdateDialog> dialog, platform::headless::HeadlessWindowFactory& factory)
    : dialog_(std::move(dialog)) {
    factory.RecordHistory(IdcStatusField);
    const int before = factory.Created();
    thread_ = std::thread([this] { result_ = dialog_->DoModal(); });
    window_ = factory.WaitForWindow(std::chrono::seconds(20), before);
    if (window_) {
        // A manufacturing run may already have ended the modal run before its loop started.
        if (!window_->WaitUntilRunning(std::chrono::seconds(20)) && !window_->ModalEnded()) window_ = nullptr;
    }
}

WindowRun::~WindowRun() {
    if (dialog_) dialog_->EndDialog(platform::IdCancel);
    if (thread_.joinable()) thread_.join();
    dialog_.reset();  // the destruction stops a thread that still runs
}

bool WindowRun::LoadAndWait(std::chrono::seconds limit) {
    if (!window_) return false;
    // Load may be put off while the last run's thread ends (it tries again
    // from the loop): the run has begun once its start has reset the result.
    constexpr std::uint8_t NotBegun = 0xEE;
    dialog_->ResultCode = NotBegun;
    if (!window_->Click(IdcLoad)) return false;
    return WaitFor([&] { return dialog_->ResultCode != NotBegun; }, limit) && WaitForRunEnd(limit);
}

bool WindowRun::WaitForRunEnd(std::chrono::seconds limit) {
    return WaitFor(
        [&] {
            return dialog_->DownloadInProgress == 0 && dialog_->WorkerThreadId == 0 &&
                   window_->IsItemEnabled(IdcLoad) && !window_->IsItemVisible(IdcPercentField);
        },
        limit);
}

int WindowRun::Close() {
    if (window_) window_->PressEscape();
    if (thread_.joinable()) thread_.join();
    return result_;
}

bool WindowRun::WaitForModalEnd(std::chrono::seconds limit) {
    if (!window_) return false;
    return window_->WaitUntilEnded(limit);
}

}  // namespace harness
