/*
 * Supplies a contract backend that owns its Win32 window factory, so the reference from Factory()
 * lives only as long as the backend.
 */
#include "platform/win32/win32_window.h"
#include "platform/window_contract.h"

namespace contract {

std::unique_ptr<Backend> MakeBackend() {
    struct Win32 final : Backend {
        platform::Win32WindowFactory factory;
        platform::WindowFactory& Factory() override { return factory; }
    };
    return std::make_unique<Win32>();
}

}  // namespace contract
