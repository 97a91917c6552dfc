#pragma once
// The cross-thread contract every window backend keeps; window_contract.cpp
// holds the cases, each backend's test executable supplies the factory.
#include <memory>

#include "platform/window.h"

namespace contract {

class Backend {
public:
    virtual ~Backend() = default;
    virtual platform::WindowFactory& Factory() = 0;
};

// Defined once per test executable: the backend under test.
std::unique_ptr<Backend> MakeBackend();

}  // namespace contract
