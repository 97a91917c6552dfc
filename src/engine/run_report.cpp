// ImageOutcomeText and the run record's sums.
#include "engine/run_report.h"

#include <chrono>

#include "engine/run_record.h"
#include "engine/update_run.h"

const char* ImageOutcomeText(ImageOutcome outcome) {
    switch (outcome) {
    case ImageOutcome::NotReached: return "not reached";
    case ImageOutcome::Sent: return "sent";
    case ImageOutcome::Skipped: return "skipped";
    case ImageOutcome::NotLoaded: return "not loaded";
    case ImageOutcome::NotCompleted: return "not completed";
    }
    // Reached only by a value that no case above lists.
    return "not reached";
}

// Counts whole blocks, so a last block only partly filled by the image still adds 128 bytes:
// images of 3 and 2 blocks give 5 * 128 = 640.
unsigned long long RunRecord::BytesSent() const {
    unsigned long long blocks = 0;
    for (const ImageRecord& image : images) blocks += image.blocks;
    return blocks * BlockSize;
}

// The application image must itself be Sent; the other kinds may also be Skipped. NotReached,
// NotLoaded or NotCompleted on any kind gives false.
bool RunRecord::AllImagesSent() const {
    if (images[static_cast<int>(ImageKind::Application)].outcome != ImageOutcome::Sent) return false;
    for (const ImageRecord& image : images)
        if (image.outcome != ImageOutcome::Sent && image.outcome != ImageOutcome::Skipped) return false;
    return true;
}

// Milliseconds since the Unix epoch. This clock can be set back or forward during a run.
std::int64_t WallClockMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
