#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/run_report.h"

// How a run ended, as the final line tells it.
struct RunEnd {
    std::uint8_t resultCode = 0;
    int exitStatus = 0;
    bool runFinished = false;
    bool logFailed = false;
    bool portNotOpened = false;  // the run could not open the port
    bool lineStalled = false;    // ended by a packet the line would not take
    bool imagesNotAllSent = false;  // --require-all-images failed a pass
    double seconds = 0;          // from the run's start to its end
    unsigned long long bytesSent = 0;
    std::uint32_t lateUs = 0;         // the replies' median lateness when it was high, else 0
    const char* lateCause = nullptr;  // its likely cause in a few words
};

// How a run ended in words ("update complete", "no product connected", ...).
const char* RunResultText(const RunEnd& end);

// What a run does, on standard error: always the images that were named but
// could not be loaded; in manufacturing mode also a line when each transfer
// starts, its progress (every 10 %, or one line rewritten in place on a
// terminal) and, from FinalLine, the outcome. Fixed buffers only: a block
// costs at most a few formatted bytes, never an allocation.
class StandardErrorReport final : public RunReport {
public:
    explicit StandardErrorReport(bool manufacturingMode);

    void KindSkipped(ImageKind kind) override;
    void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) override;
    void TransferStarted(ImageKind kind, const char* name, unsigned length) override;
    void TransferProgress(int percent) override;
    void PortNotOpened(const platform::CommOpenFailure& failure) override;
    void TransferCompleted() override;

    // After the run (manufacturing mode only): the result, the exit status,
    // the MfgLog.txt text, what became of each image kind, the run's duration
    // and throughput.
    void FinalLine(const RunEnd& end);
    // The final line of a run refused before it started: an old MfgLog.txt
    // could not be removed, so nothing was sent.
    void RefusedLine(int exitStatus);

    // The text FinalLine writes, without its line end (for tests).
    void FormatFinal(const RunEnd& end, char* text, std::size_t size) const;

private:
    enum class State : std::uint8_t { NotReached, Skipped, NotLoaded, Started };
    struct Kind {
        State state = State::NotReached;
        ImageProblem problem = ImageProblem::None;
        char name[64] = {};
    };

    void Write(const char* text, std::size_t length);
    void WriteProgress(int percent);
    // Ends a line left open by in-place progress.
    void EndOpenLine();

    bool progress_;
    bool terminal_;
    bool lineOpen_ = false;
    int current_ = -1;  // the kind being sent, -1 before the first
    int lastStep_ = 0;  // the last 10 % step written, or the last percent on a terminal
    Kind kinds_[ImageKindCount];
};
