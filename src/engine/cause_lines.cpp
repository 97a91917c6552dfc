#include "engine/cause_lines.h"

#include <cstdio>

#include "platform/serial_ports.h"

namespace {

const char* CauseText(const platform::CommOpenFailure& failure, char* scratch, std::size_t size) {
    switch (failure.problem) {
    case platform::CommOpenProblem::NoSuchDevice: return "no such device";
    case platform::CommOpenProblem::PermissionDenied: return "permission denied: add the user to the dialout group";
    case platform::CommOpenProblem::InUse: return "in use by another program";
    default: platform::OpenCauseText(failure, scratch, size); return scratch;
    }
}

}  // namespace

void FormatPortOpenFailure(const platform::CommOpenFailure& failure, char* line, std::size_t size) {
    const int port = failure.port;
    if (failure.problem == platform::CommOpenProblem::NameTooLong) {
        std::snprintf(line, size,
                      "comflash: cannot open COM%d: the path in COMFLASH_COM%d is too long (at most %u characters)",
                      port, port, failure.nameLimit);
        return;
    }
    char scratch[96];
    const char* cause = CauseText(failure, scratch, sizeof scratch);
    if (port == 0) {
        // A device named by itself (a station's --port), not as a COM port.
        std::snprintf(line, size, "comflash: cannot open %s: %s", failure.device, cause);
        return;
    }
    if (failure.device[0] == '\0') {
        char none[96];
        platform::NoDeviceText(port, none, sizeof none);
        std::snprintf(line, size, "comflash: cannot open COM%d (%s): %s", port, none, cause);
    } else {
        std::snprintf(line, size, "comflash: cannot open COM%d (%s): %s", port, failure.device, cause);
    }
}

void FormatLogFault(const LogFault& fault, char* line, std::size_t size) {
    std::snprintf(line, size, "comflash: %s %s: %s", fault.what, fault.path, LogFaultReason(fault));
}
