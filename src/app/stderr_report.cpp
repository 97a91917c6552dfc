#include "app/stderr_report.h"

#include <cstdio>
#include <cstring>

#include "app/error_lines.h"
#include "engine/update_run.h"
#include "platform/console.h"

const char* RunResultText(const RunEnd& end) {
    if (end.portNotOpened) return "the COM port could not be opened";
    if (end.lineStalled) return "cancelled: the line took no more bytes";
    switch (end.resultCode) {
    case UpdateComplete: return "update complete";
    case PortOpenFailed: return "the COM port could not be opened";
    case InvalidProduct: return "invalid product connected";
    case NoProduct: return "no product connected";
    case NoUpdatePerformed: return "no update performed";
    case NoUpdateRequired: return "no update required";
    case UnsupportedSelection: return "no application image for this product, brand and language";
    case TimeoutCancelled: return "cancelled after repeated time-outs";
    default: return "unknown result";
    }
}

namespace {

// Appends printf-style text at `used`, never past `size`.
template <typename... Args>
void Append(char* text, std::size_t size, std::size_t& used, const char* format, Args... args) {
    // snprintf returns the length the full text would have had, so the sum is capped at size - 1,
    // where the terminator stands. With size 10 and used 6, an 8-character text is cut to 3
    // characters and used becomes 9; later calls then add nothing.
    if (used >= size) return;
    const int n = std::snprintf(text + used, size - used, format, args...);
    if (n > 0) used = used + static_cast<std::size_t>(n) < size ? used + static_cast<std::size_t>(n) : size - 1;
}

}  // namespace

// The terminal is asked about only in manufacturing mode, since nothing else rewrites a line in
// place.
StandardErrorReport::StandardErrorReport(bool manufacturingMode)
    : progress_(manufacturingMode), terminal_(manufacturingMode && platform::StandardErrorIsTerminal()) {}

void StandardErrorReport::Write(const char* text, std::size_t length) { platform::WriteStandardError(text, length); }

// Needed before any other output: without it the new text would continue on the same line as the
// percentage.
void StandardErrorReport::EndOpenLine() {
    if (!lineOpen_) return;
    Write("\n", 1);
    lineOpen_ = false;
}

void StandardErrorReport::PortNotOpened(const platform::CommOpenFailure& failure) {
    EndOpenLine();
    PrintPortOpenFailure(failure);
}

void StandardErrorReport::KindSkipped(ImageKind kind) {
    kinds_[static_cast<int>(kind)].state = State::Skipped;
}

void StandardErrorReport::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    Kind& entry = kinds_[static_cast<int>(kind)];
    entry.state = State::NotLoaded;
    entry.problem = problem;
    // The state and problem are already recorded above, so FormatFinal can still report them.
    if (name == nullptr) return;  // several candidate names, none there: the final line says so
    EndOpenLine();
    char line[256];
    const int n = std::snprintf(line, sizeof line, "comflash: %s image %s not loaded: %s\n", ImageKindName(kind), name,
                                ImageProblemText(problem));
    // When the text was cut, n is larger than what the buffer holds; the limit keeps Write from
    // reading past it. The other lines below use the same rule.
    if (n > 0) Write(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

void StandardErrorReport::TransferStarted(ImageKind kind, const char* name, unsigned length) {
    Kind& entry = kinds_[static_cast<int>(kind)];
    entry.state = State::Started;
    entry.problem = ImageProblem::None;
    std::snprintf(entry.name, sizeof entry.name, "%s", name != nullptr ? name : "");
    current_ = static_cast<int>(kind);
    lastStep_ = 0;
    if (!progress_) return;
    EndOpenLine();
    char line[160];
    const int n = std::snprintf(line, sizeof line, "comflash: sending %s image %s (%u %s)\n", ImageKindName(kind),
                                entry.name, length, length == 1 ? "byte" : "bytes");
    if (n > 0) Write(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

void StandardErrorReport::TransferProgress(int percent) { WriteProgress(percent); }

void StandardErrorReport::TransferCompleted() {
    // The window's percentage may stop short of it on a small image; the
    // image went whole all the same.
    WriteProgress(100);
}

void StandardErrorReport::WriteProgress(int percent) {
    if (!progress_ || current_ < 0) return;
    const Kind& entry = kinds_[current_];
    const char* kind = ImageKindName(static_cast<ImageKind>(current_));
    char line[160];
    int n = 0;
    if (terminal_) {
        if (percent == lastStep_) return;
        lastStep_ = percent;
        n = std::snprintf(line, sizeof line, "\rcomflash: %s %s %3d%%", kind, entry.name, percent);
        lineOpen_ = true;
    } else {
        const int step = percent / 10 * 10;
        if (step <= lastStep_) return;
        lastStep_ = step;
        n = std::snprintf(line, sizeof line, "comflash: %s %s %d%%\n", kind, entry.name, step);
    }
    if (n > 0) Write(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

void StandardErrorReport::FormatFinal(const RunEnd& end, char* text, std::size_t size) const {
    std::size_t used = 0;
    if (size == 0) return;
    text[0] = '\0';
    const std::uint8_t resultCode = end.resultCode;
    const bool pass = resultCode == UpdateComplete || resultCode == NoUpdateRequired;
    if (end.runFinished) {
        Append(text, size, used, "comflash: %s, exit %d, MfgLog.txt \"%s %d\"%s%s", RunResultText(end), end.exitStatus,
               pass ? "Pass" : "Fail", resultCode, end.logFailed ? " not written" : "",
               end.imagesNotAllSent ? ", not every image sent (--require-all-images)" : "");
    } else {
        Append(text, size, used, "comflash: left before the run ended, exit %d, no MfgLog.txt line", end.exitStatus);
    }
    // The kind being sent when a run failed did not get through.
    const bool lastCompleted = end.runFinished && resultCode == UpdateComplete;
    for (int i = 0; i < ImageKindCount; ++i) {
        const Kind& entry = kinds_[i];
        Append(text, size, used, "%s %s ", i == 0 ? ";" : ",", ImageKindName(static_cast<ImageKind>(i)));
        switch (entry.state) {
        case State::NotReached: Append(text, size, used, "%s", "not reached"); break;
        case State::Skipped: Append(text, size, used, "%s", "skipped (no name)"); break;
        case State::NotLoaded: Append(text, size, used, "not loaded (%s)", ImageProblemText(entry.problem)); break;
        case State::Started:
            Append(text, size, used, i == current_ && !lastCompleted ? "not completed (%s)" : "sent (%s)", entry.name);
            break;
        }
    }
    // Tenths written from whole numbers: the locale's decimal comma never enters.
    const unsigned long long tenths = static_cast<unsigned long long>(end.seconds * 10.0 + 0.5);
    Append(text, size, used, "; in %llu.%llu s", tenths / 10, tenths % 10);
    // kB/s of 1,000 bytes, over the whole run.
    if (end.bytesSent > 0 && end.seconds > 0) {
        const auto rate = static_cast<unsigned long long>(static_cast<double>(end.bytesSent) / end.seconds / 100.0 + 0.5);
        Append(text, size, used, ", %llu.%llu kB/s", rate / 10, rate % 10);
    }
    if (end.lateUs != 0 && end.lateCause != nullptr) {
        const unsigned tenths = (end.lateUs + 50) / 100;
        Append(text, size, used, "; replies %u.%u ms late: %s", tenths / 10, tenths % 10, end.lateCause);
    }
}

void StandardErrorReport::FinalLine(const RunEnd& end) {
    if (!progress_) return;
    EndOpenLine();
    char line[640];
    FormatFinal(end, line, sizeof line - 1);
    std::size_t length = std::strlen(line);
    line[length++] = '\n';
    Write(line, length);
}

void StandardErrorReport::RefusedLine(int exitStatus) {
    if (!progress_) return;
    EndOpenLine();
    char line[160];
    const int n = std::snprintf(line, sizeof line,
                                "comflash: the old MfgLog.txt is still there, exit %d, nothing sent, the port not opened\n",
                                exitStatus);
    if (n > 0) Write(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}
