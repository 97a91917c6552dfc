#include "app/stderr_report.h"

#include <cstring>

#include "app/error_lines.h"
#include "platform/console.h"
#include "platform/debug_output.h"

namespace {

// The text and its line end in one write, so lines of other threads never cut in.
void WriteLine(const char* lead, const char* text, const char* end) {
    char line[1600];
    const std::size_t leadLength = std::strlen(lead);
    std::size_t length = std::strlen(text);
    const std::size_t endLength = std::strlen(end);
    if (leadLength + length + endLength >= sizeof line) length = sizeof line - 1 - leadLength - endLength;
    std::memcpy(line, lead, leadLength);
    std::memcpy(line + leadLength, text, length);
    std::memcpy(line + leadLength + length, end, endLength);
    platform::WriteStandardError(line, leadLength + length + endLength);
}

}  // namespace

void StandardErrorSink::EndOpenLine() {
    if (!lineOpen_) return;
    platform::WriteStandardError("\n", 1);
    lineOpen_ = false;
}

void StandardErrorSink::Line(const char* text) {
    EndOpenLine();
    WriteLine("", text, "\n");
}

void StandardErrorSink::Rewrite(const char* text) {
    WriteLine("\r", text, "");
    lineOpen_ = true;
}

void StandardErrorSink::Cause(const char* text, bool debugger) {
    EndOpenLine();
    // The debugger hears it too where it is not standard error already.
    if (debugger && !platform::DebugOutputIsStandardError()) {
        char line[1600];
        std::strncpy(line, text, sizeof line - 2);
        line[sizeof line - 2] = '\0';
        std::strcat(line, "\n");
        platform::DebugOutput(line);
    }
    WriteLine("", text, "\n");
}

void StandardErrorSink::PortFailureDetails(const platform::CommOpenFailure& failure) {
    PrintPortFailureDetails(failure);
}
