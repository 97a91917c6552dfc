/*
 * Hands window faults to one program-wide printer and drops them while none is set.
 */
#include "platform/window_faults.h"

#include <atomic>

namespace platform {

namespace {
std::atomic<WindowFaultPrinter> Printer{nullptr};
}  // namespace

void SetWindowFaultPrinter(WindowFaultPrinter printer) { Printer.store(printer); }

void ReportWindowFault(const WindowFault& fault) {
    // Loaded once, so the pointer tested is the pointer called.
    if (const WindowFaultPrinter printer = Printer.load()) printer(fault);
}

}  // namespace platform
