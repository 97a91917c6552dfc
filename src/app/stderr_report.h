#pragma once
#include <cstddef>
#include <cstdint>

#include "engine/run_report.h"

// A run's result in words ("update complete", "no product connected", ...).
const char* RunResultText(std::uint8_t resultCode);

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

    // After the run, with its result and exit status (manufacturing mode only):
    // the result, the MfgLog.txt text and what became of each image kind.
    void FinalLine(std::uint8_t resultCode, int exitStatus, bool runFinished, bool logFailed = false);

    // The text FinalLine writes, without its line end (for tests).
    void FormatFinal(std::uint8_t resultCode, int exitStatus, bool runFinished, bool logFailed, char* text,
                     std::size_t size) const;

private:
    enum class State : std::uint8_t { NotReached, Skipped, NotLoaded, Started };
    struct Kind {
        State state = State::NotReached;
        ImageProblem problem = ImageProblem::None;
        char name[64] = {};
    };

    void Write(const char* text, std::size_t length);
    // Ends a line left open by in-place progress.
    void EndOpenLine();

    bool progress_;
    bool terminal_;
    bool lineOpen_ = false;
    int current_ = -1;  // the kind being sent, -1 before the first
    int lastStep_ = 0;  // the last 10 % step written, or the last percent on a terminal
    Kind kinds_[ImageKindCount];
};
