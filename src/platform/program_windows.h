#pragma once
#include <cstddef>
#include <memory>

#include "platform/window.h"

namespace platform {

// The window toolkit the comflash program shows its main window with, for
// as long as this object lives. Made on the main thread, which becomes the
// window thread; a toolkit that needs an application object (Qt) must have
// it by then.
class ProgramWindows {
public:
    ProgramWindows();
    ~ProgramWindows();
    ProgramWindows(const ProgramWindows&) = delete;
    ProgramWindows& operator=(const ProgramWindows&) = delete;

    WindowFactory& Factory();

private:
    struct Backend;
    std::unique_ptr<Backend> backend_;
};

// Stack the toolkit takes on the window thread beside the main window's
// object: its event dispatch, the handlers and the nested loop of the
// exit question.
std::size_t WindowThreadStackNeed();

}  // namespace platform
