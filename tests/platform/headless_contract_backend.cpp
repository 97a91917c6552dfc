/*
 * Gives the shared window contract cases their backend here: each call returns a new one that owns
 * a headless window factory.
 */
#include "platform/headless/headless_window.h"
#include "platform/window_contract.h"

namespace contract {

std::unique_ptr<Backend> MakeBackend() {
    struct Headless final : Backend {
        platform::headless::HeadlessWindowFactory factory;
        platform::WindowFactory& Factory() override { return factory; }
    };
    return std::make_unique<Headless>();
}

}  // namespace contract
