/*
 * Gives the window contract a new backend that owns the Qt factory its windows come from.
 */
#include "platform/qt/qt_window_factory.h"
#include "platform/window_contract.h"

namespace contract {

std::unique_ptr<Backend> MakeBackend() {
    struct Qt final : Backend {
        platform::QtWindowFactory factory;
        platform::WindowFactory& Factory() override { return factory; }
    };
    return std::make_unique<Qt>();
}

}  // namespace contract
