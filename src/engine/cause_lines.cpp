#include "engine/cause_lines.h"

#include <cstdio>

#include "platform/serial_ports.h"

namespace {

// A port server that set another line than asked: what it set, in RFC 2217's numbers.
void ServerAnswerText(const platform::CommOpenFailure& failure, char* text, std::size_t size) {
    static const char* const Settings[] = {"baud rate %lu (asked 115200)", "data size %lu (asked 8)",
                                           "parity %lu (asked 1, none)", "stop size %lu (asked 1)",
                                           "outbound flow control %lu (asked 1, none)",
                                           "inbound flow control %lu (asked 14, none)"};
    const unsigned setting = failure.nameLimit < 6 ? failure.nameLimit : 0;
    char answer[64];
    std::snprintf(answer, sizeof answer, Settings[setting], failure.systemError);
    std::snprintf(text, size, "the port server set %s", answer);
}

const char* CauseText(const platform::CommOpenFailure& failure, char* scratch, std::size_t size) {
    switch (failure.problem) {
    case platform::CommOpenProblem::NoSuchDevice: return "no such device";
    case platform::CommOpenProblem::PermissionDenied: return "permission denied: add the user to the dialout group";
    case platform::CommOpenProblem::InUse: return "in use by another program";
    case platform::CommOpenProblem::BadPortName:
        return "not a port server's name (rfc2217://HOST:PORT or socket://HOST:PORT)";
    case platform::CommOpenProblem::HostNotFound: return "the host name is not found";
    case platform::CommOpenProblem::ConnectionRefused: return "the connection is refused: nothing listens on that port";
    case platform::CommOpenProblem::HostUnreachable: return "the host cannot be reached";
    case platform::CommOpenProblem::ConnectTimedOut: return "the port server does not answer (timed out)";
    case platform::CommOpenProblem::ServerClosed: return "the port server closed the connection";
    case platform::CommOpenProblem::NotRfc2217: return "the port server does not speak RFC 2217: use socket://HOST:PORT";
    case platform::CommOpenProblem::PortServerAnswered: ServerAnswerText(failure, scratch, size); return scratch;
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
    char scratch[128];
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
