/*
 * Holds the two hooks in atomics, read anew at each construction and destruction of a WaitCursor;
 * a null hook makes that step do nothing.
 */
#include "platform/wait_cursor.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<void (*)()> beginHook{nullptr};
std::atomic<void (*)()> endHook{nullptr};
}  // namespace

void InstallWaitCursorHooks(WaitCursorHooks hooks) {
    beginHook.store(hooks.begin);
    endHook.store(hooks.end);
}

WaitCursor::WaitCursor() {
    if (auto begin = beginHook.load()) begin();
}

WaitCursor::~WaitCursor() {
    if (auto end = endHook.load()) end();
}

}  // namespace platform
