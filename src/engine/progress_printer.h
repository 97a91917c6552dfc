#pragma once
// The lines a run's progress is told in, for the single /F run and every
// station unit alike: each image's start, its 10 % steps (or one line
// rewritten in place), the images that could not be loaded, the port that
// would not open, the log that could not be kept, and the run's final line.
// Called on the run's DownloadThread through its voice (the final line on
// the program's thread once the run has been joined). Fixed buffers only: a
// block costs at most a few formatted bytes, never an allocation.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "engine/run_outcome.h"
#include "engine/run_report.h"

// Where the lines go: standard error for a single run, a unit's queue for a
// station. Texts come without their line end.
class LineSink {
public:
    // One whole line.
    virtual void Line(const char* text) = 0;
    // The in-place progress line: written over the last one (a terminal's).
    virtual void Rewrite(const char* text) { Line(text); }
    // A cause the run met (a port not opened, a log not kept); `debugger`:
    // one the debugger output hears too.
    virtual void Cause(const char* text, bool debugger) {
        (void)debugger;
        Line(text);
    }
    // After the line of a failed open: what more the sink's program tells
    // of it (who holds the device, ...); nothing by default.
    virtual void PortFailureDetails(const platform::CommOpenFailure& failure) { (void)failure; }

protected:
    ~LineSink() = default;
};

class ProgressPrinter final : public RunReport {
public:
    enum class Steps : std::uint8_t {
        None,     // no start or step lines (a window run; a station's table shows them)
        Lines,    // a line at each image's start and at every 10 %
        InPlace,  // the start line, then one line rewritten at every percent (a terminal)
    };
    // `prefix` comes after "comflash: " ("pts12: " for a station unit, "" for
    // a single run); `logName` is the run's MfgLog.txt name. Both must outlive
    // the printer.
    ProgressPrinter(LineSink& sink, const char* prefix, Steps steps, const char* logName);

    // A single run's device named on the command line stands for its COM
    // port: its failed opens name both ("cannot open COM1 (/dev/ttyUSB0)").
    // `comPort` is the run's, read at each failure; nullptr (a station
    // unit's): the device alone.
    void NameDevicesAsComPort(const std::atomic<int>* comPort) { comPort_ = comPort; }

    void KindSkipped(ImageKind kind) override;
    void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) override;
    void TransferStarted(ImageKind kind, const char* name, unsigned length) override;
    void TransferProgress(int percent) override;
    void PortNotOpened(const platform::CommOpenFailure& failure) override;
    void TransferCompleted() override;
    void LogNotKept(const LogFault& fault) override;

    // The run's end: the result, the exit status, the MfgLog.txt text; with
    // `details` also what became of each image kind, the run's duration and
    // throughput. `left` words a run stopped before it ended.
    void FinalLine(const RunOutcome& outcome, bool details, const char* left);
    // The text FinalLine writes (for tests).
    void FormatFinal(const RunOutcome& outcome, bool details, const char* left, char* text, std::size_t size) const;

private:
    enum class State : std::uint8_t { NotReached, Skipped, NotLoaded, Started };
    struct Kind {
        State state = State::NotReached;
        ImageProblem problem = ImageProblem::None;
        char name[64] = {};
    };

    void Step(int percent);

    LineSink& sink_;
    const char* prefix_;
    Steps steps_;
    const char* logName_;
    const std::atomic<int>* comPort_ = nullptr;
    int current_ = -1;  // the kind being sent, -1 before the first
    int lastStep_ = 0;  // the last 10 % step written, or the last percent in place
    Kind kinds_[ImageKindCount];
};
