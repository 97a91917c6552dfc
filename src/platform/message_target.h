#pragma once
#include <cstdint>

namespace platform {

// Something that accepts private window messages from any thread: posting
// queues the message for the window thread and never waits.
class MessageTarget {
public:
    virtual void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

protected:
    ~MessageTarget() = default;
};

}  // namespace platform
