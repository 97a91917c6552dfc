#pragma once
#include <memory>

#include "platform/window.h"

namespace platform {

// Native Win32 modal dialogs, built at run time from a DialogTemplate.
class Win32WindowFactory : public WindowFactory {
public:
    std::unique_ptr<Window> Create(const DialogTemplate& dialog, WindowEvents& events) override;
};

}  // namespace platform
