#include "engine/progress_printer.h"

#include <cstdio>

#include "engine/cause_lines.h"
#include "engine/line_facts.h"
#include "engine/update_run.h"

namespace {

// Appends printf-style text at `used`, never past `size`.
template <typename... Args>
void Append(char* text, std::size_t size, std::size_t& used, const char* format, Args... args) {
    if (used >= size) return;
    const int n = std::snprintf(text + used, size - used, format, args...);
    if (n > 0) used = used + static_cast<std::size_t>(n) < size ? used + static_cast<std::size_t>(n) : size - 1;
}

// A line with its prefix (a station unit's name, up to 200 characters) and
// its image name: whole, on the stack.
constexpr std::size_t LineRoom = 640;

}  // namespace

ProgressPrinter::ProgressPrinter(LineSink& sink, const char* prefix, Steps steps, const char* logName)
    : sink_(sink), prefix_(prefix), steps_(steps), logName_(logName) {}

void ProgressPrinter::KindSkipped(ImageKind kind) { kinds_[static_cast<int>(kind)].state = State::Skipped; }

void ProgressPrinter::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    Kind& entry = kinds_[static_cast<int>(kind)];
    entry.state = State::NotLoaded;
    entry.problem = problem;
    if (name == nullptr) return;  // several candidate names, none there: the final line says so
    char line[LineRoom];
    std::snprintf(line, sizeof line, "comflash: %s%s image %s not loaded: %s", prefix_, ImageKindName(kind), name,
                  ImageProblemText(problem));
    sink_.Line(line);
}

void ProgressPrinter::TransferStarted(ImageKind kind, const char* name, unsigned length) {
    Kind& entry = kinds_[static_cast<int>(kind)];
    entry.state = State::Started;
    entry.problem = ImageProblem::None;
    std::snprintf(entry.name, sizeof entry.name, "%s", name != nullptr ? name : "");
    current_ = static_cast<int>(kind);
    lastStep_ = 0;
    if (steps_ == Steps::None) return;
    char line[LineRoom];
    std::snprintf(line, sizeof line, "comflash: %ssending %s image %s (%u %s)", prefix_, ImageKindName(kind),
                  entry.name, length, length == 1 ? "byte" : "bytes");
    sink_.Line(line);
}

void ProgressPrinter::TransferProgress(int percent) { Step(percent); }

// The window's percentage may stop short of it on a small image; the image
// went whole all the same.
void ProgressPrinter::TransferCompleted() { Step(100); }

void ProgressPrinter::Step(int percent) {
    if (steps_ == Steps::None || current_ < 0) return;
    const Kind& entry = kinds_[current_];
    const char* kind = ImageKindName(static_cast<ImageKind>(current_));
    char line[LineRoom];
    if (steps_ == Steps::InPlace) {
        if (percent == lastStep_) return;
        lastStep_ = percent;
        std::snprintf(line, sizeof line, "comflash: %s%s %s %3d%%", prefix_, kind, entry.name, percent);
        sink_.Rewrite(line);
        return;
    }
    const int step = percent / 10 * 10;
    if (step <= lastStep_) return;
    lastStep_ = step;
    std::snprintf(line, sizeof line, "comflash: %s%s %s %d%%", prefix_, kind, entry.name, step);
    sink_.Line(line);
}

void ProgressPrinter::PortNotOpened(const platform::CommOpenFailure& failure) {
    char line[PortOpenFailureLineSize];
    if (comPort_ != nullptr && failure.port == 0) {
        platform::CommOpenFailure named = failure;
        named.port = comPort_->load();
        FormatPortOpenFailure(named, line, sizeof line);
    } else {
        FormatPortOpenFailure(failure, line, sizeof line);
    }
    sink_.Cause(line, failure.problem != platform::CommOpenProblem::NameTooLong);
    sink_.PortFailureDetails(failure);
}

void ProgressPrinter::LogNotKept(const LogFault& fault) {
    char line[LogFaultLineSize];
    FormatLogFault(fault, line, sizeof line);
    sink_.Cause(line, false);
}

void ProgressPrinter::FormatFinal(const RunOutcome& outcome, bool details, const char* left, char* text,
                                  std::size_t size) const {
    std::size_t used = 0;
    if (size == 0) return;
    text[0] = '\0';
    if (outcome.refused && details) {
        Append(text, size, used, "comflash: %sthe old %s is still there, exit %d, nothing sent, the port not opened",
               prefix_, logName_, outcome.exitStatus);
        return;
    }
    const char* words = OutcomeWords(outcome, left);
    if (outcome.finished) {
        char line[ManufacturingLineSize];
        FormatManufacturingLine(outcome.resultCode, line, sizeof line);
        Append(text, size, used, "comflash: %s%s, exit %d, %s \"%s\"%s%s", prefix_, words, outcome.exitStatus,
               logName_, line, outcome.logFailed ? " not written" : "",
               details && outcome.imagesNotAllSent ? ", not every image sent (--require-all-images)" : "");
    } else {
        Append(text, size, used, "comflash: %s%s, exit %d, no %s line", prefix_, words, outcome.exitStatus, logName_);
    }
    if (!details) return;
    // The kind being sent when a run failed did not get through.
    const bool lastCompleted = outcome.finished && outcome.resultCode == UpdateComplete;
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
    const double seconds = outcome.record.Seconds();
    const unsigned long long tenths = static_cast<unsigned long long>(seconds * 10.0 + 0.5);
    Append(text, size, used, "; in %llu.%llu s", tenths / 10, tenths % 10);
    // kB/s of 1,000 bytes, over the whole run.
    const unsigned long long bytesSent = outcome.record.BytesSent();
    if (bytesSent > 0 && seconds > 0) {
        const auto rate = static_cast<unsigned long long>(static_cast<double>(bytesSent) / seconds / 100.0 + 0.5);
        Append(text, size, used, ", %llu.%llu kB/s", rate / 10, rate % 10);
    }
    const LatencySummary latency = RunLatency(outcome.record);
    if (RepliesLate(latency)) {
        const unsigned lateTenths = (latency.p50Us + 50) / 100;
        Append(text, size, used, "; replies %u.%u ms late: %s", lateTenths / 10, lateTenths % 10,
               LateCause(outcome.record.adapter));
    }
}

void ProgressPrinter::FinalLine(const RunOutcome& outcome, bool details, const char* left) {
    char line[LineRoom + 512];
    FormatFinal(outcome, details, left, line, sizeof line);
    sink_.Line(line);
}
