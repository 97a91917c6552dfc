#pragma once
#include <cstddef>

namespace platform {

// How far the main thread's stack may grow, in bytes: SIZE_MAX when nothing
// limits it, 0 when the system does not tell.
std::size_t MainThreadStackSize();

}  // namespace platform
