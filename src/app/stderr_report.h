#pragma once
#include "engine/progress_printer.h"

// Standard error as a single run's line sink: each line whole, the in-place
// progress line (on a terminal) ended before any other line is written.
class StandardErrorSink final : public LineSink {
public:
    void Line(const char* text) override;
    void Rewrite(const char* text) override;
    void Cause(const char* text, bool debugger) override;
    void PortFailureDetails(const platform::CommOpenFailure& failure) override;

private:
    void EndOpenLine();

    bool lineOpen_ = false;
};
