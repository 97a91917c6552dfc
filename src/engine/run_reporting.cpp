// UpdateRun: what the run records of each image kind, and reports through its voice.
#include <cstdio>

#include "engine/run_record.h"
#include "engine/sha256.h"
#include "engine/update_run.h"
#include "serial/interval_timer.h"

void UpdateRun::ReportSkipped(ImageKind kind) {
    Record.images[static_cast<int>(kind)].outcome = ImageOutcome::Skipped;
    voice_.KindSkipped(kind);
}

// Takes the reason from LastImageProblem, so it must be called before another LoadImage changes
// it. A null name leaves the recorded name as it was; a long one is cut to fit.
void UpdateRun::ReportNotLoaded(ImageKind kind, const char* name) {
    ImageRecord& image = Record.images[static_cast<int>(kind)];
    image.outcome = ImageOutcome::NotLoaded;
    image.problem = LastImageProblem;
    if (name != nullptr) std::snprintf(image.name, sizeof image.name, "%s", name);
    voice_.ImageNotLoaded(kind, name, LastImageProblem);
}

void UpdateRun::ReportStarted(ImageKind kind, const char* name) {
    ImageRecord& image = Record.images[static_cast<int>(kind)];
    // Starts the kind's record afresh, so a problem or name left by an earlier failed load does
    // not stay beside this transfer.
    image = ImageRecord{};
    image.started = true;
    std::snprintf(image.name, sizeof image.name, "%s", name != nullptr ? name : "");
    image.size = ImageLength;
    // Hashes the buffer as it stands, so the image must already be loaded and ImageLength set.
    engine_hash::Sha256::HexOf(ImageBuffer, ImageLength, image.sha256);
    image.startUs = IntervalTimer::NowMicroseconds();
    // Latencies gathered before this point would otherwise count in this image's summary.
    Link.Latency().Clear();
    recordKind_ = static_cast<int>(kind);
    voice_.TransferStarted(kind, name, ImageLength);
}

void UpdateRun::ReportCompleted() {
    // With no transfer on record (-1) nothing is written, but the voice is still told.
    if (recordKind_ >= 0) {
        ImageRecord& image = Record.images[recordKind_];
        image.completed = true;
        image.endUs = IntervalTimer::NowMicroseconds();
        image.latency = Link.Latency().Summary();
        TraceIfLate(image.latency);
    }
    recordKind_ = -1;
    voice_.TransferCompleted();
}

// Settles only kinds whose transfer started; the others keep the outcome they had, such as Skipped
// or NotLoaded.
void UpdateRun::RecordOutcomes() {
    const std::uint64_t now = IntervalTimer::NowMicroseconds();
    Record.endUs = now;
    Record.endUnixMs = WallClockMs();
    for (ImageRecord& image : Record.images) {
        if (!image.started) continue;
        image.outcome = image.completed ? ImageOutcome::Sent : ImageOutcome::NotCompleted;
        if (!image.completed) image.endUs = now;
    }
    // An image cut off midway never passed through ReportCompleted, so recordKind_ still points at
    // it and its latencies are summed up here.
    if (recordKind_ >= 0 && !Record.images[recordKind_].completed)
        Record.images[recordKind_].latency = Link.Latency().Summary();
}
