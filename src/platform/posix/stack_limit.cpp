#include "platform/stack_limit.h"

#include <sys/resource.h>

#include <cstdint>

namespace platform {

// The main thread's stack grows on demand up to the soft RLIMIT_STACK
// (8 MiB by default); `ulimit -s` changes it for the programs a shell starts.
std::size_t MainThreadStackSize() {
    rlimit limit{};
    if (getrlimit(RLIMIT_STACK, &limit) != 0) return 0;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= SIZE_MAX) return SIZE_MAX;
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace platform
