#include "platform/program_windows.h"

#include "platform/qt/qt_window_factory.h"

namespace platform {

struct ProgramWindows::Backend {
    QtWindowFactory factory;
};

ProgramWindows::ProgramWindows() : backend_(std::make_unique<Backend>()) {}
ProgramWindows::~ProgramWindows() = default;

WindowFactory& ProgramWindows::Factory() {
    return backend_->factory;
}

// Qt's dispatch runs deep (style, font and input-method code below each
// event); a full MiB keeps it clear of the dialog.
std::size_t WindowThreadStackNeed() {
    return 1024 * 1024;
}

}  // namespace platform
