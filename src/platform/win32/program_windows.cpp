#include "platform/program_windows.h"

#include "win32_window.h"

namespace platform {

struct ProgramWindows::Backend {
    Win32WindowFactory factory;
};

ProgramWindows::ProgramWindows() : backend_(std::make_unique<Backend>()) {}
ProgramWindows::~ProgramWindows() = default;

WindowFactory& ProgramWindows::Factory() {
    return backend_->factory;
}

// The dialog manager and the message box run shallow: half a MiB, so the
// exe's 1 MiB reserve holds the 0.4 MB dialog beside them.
std::size_t WindowThreadStackNeed() {
    return 512 * 1024;
}

}  // namespace platform
