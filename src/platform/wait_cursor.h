#pragma once

namespace platform {

// The application's wait cursor. A window backend installs the two hooks;
// where no window exists they stay no-ops.
struct WaitCursorHooks {
    void (*begin)() = nullptr;
    void (*end)() = nullptr;
};
void InstallWaitCursorHooks(WaitCursorHooks hooks);

// Shows the wait cursor for its lifetime.
class WaitCursor {
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

}  // namespace platform
