#pragma once
// The main window on a thread of its own, as the program runs it, for the
// end-to-end tests that watch what the operator sees.
#include <chrono>
#include <memory>
#include <thread>

#include "engine_harness.h"
#include "platform/headless/headless_window.h"
#include "ui/update_dialog.h"

namespace harness {

// The main window on a thread of its own, as the program runs it.
class WindowRun {
public:
    // Starts the modal run of `dialog` (configured beforehand) and waits until it serves.
    WindowRun(std::unique_ptr<UpdateDialog> dialog, platform::headless::HeadlessWindowFactory& factory);
    ~WindowRun();

    UpdateDialog& Dialog() { return *dialog_; }
    platform::headless::HeadlessWindow& Window() { return *window_; }
    bool Running() const { return window_ != nullptr; }

    // Presses Load and waits until the run has ended on the window side.
    bool LoadAndWait(std::chrono::seconds limit);
    // Waits until no run is in progress and the controls are back.
    bool WaitForRunEnd(std::chrono::seconds limit);
    // Done, then waits for the modal run to end; returns the modal result.
    int Close();
    // Waits for the modal run to end by itself (manufacturing mode).
    bool WaitForModalEnd(std::chrono::seconds limit);
    int Result() const { return result_; }

private:
    std::unique_ptr<UpdateDialog> dialog_;
    platform::headless::HeadlessWindow* window_ = nullptr;
    std::thread thread_;
    int result_ = -1;
};

// A dialog that uses the fast time base and takes English as the system language.
std::unique_ptr<UpdateDialog> MakeDialog(platform::headless::HeadlessWindowFactory& factory);
void ConfigureDialog(UpdateDialog& dialog);

}  // namespace harness
