#include "engine/image_loader.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "engine/sha256.h"
#include "engine/update_run.h"
#include "platform/debug_output.h"
#include "serial/interval_timer.h"
#include "platform/wait_cursor.h"

bool UpdateRun::LoadImage(const char* name) {
    platform::WaitCursor wait;
    std::unique_lock<std::mutex> shared;
    if (ImageLoadLock != nullptr) shared = std::unique_lock<std::mutex>(*ImageLoadLock);
    ImageFile file;
    // A missing, locked, unreadable or oversized file changes nothing.
    if (!file.Open(name, ImageBufferSize)) {
        LastImageProblem = file.Problem();
        return false;
    }
    BlockNumber = 0;
    CurrentImageName = name;
    ImageLength = file.Length();
    const bool whole = file.ReadWhole(ImageBuffer);
    LastImageProblem = file.Problem();
    file.Close();
    if (!whole) return false;
    // The block that holds the file's tail is sent whole: the rest of it reads
    // as erased flash, never as bytes left by an earlier image.
    const unsigned blockEnd = (ImageLength + BlockSize - 1) / BlockSize * BlockSize;
    std::fill(ImageBuffer + ImageLength, ImageBuffer + blockEnd, std::uint8_t{0xFF});
    ImagesLoaded = static_cast<std::uint8_t>(ImagesLoaded + 1);
    ImageEndReached = 0;
    return true;
}

void UpdateRun::ReportSkipped(ImageKind kind) {
    Record.images[static_cast<int>(kind)].outcome = ImageOutcome::Skipped;
    if (Halted()) return;
    char text[96];
    std::snprintf(text, sizeof text, "No %s image named for this product\n", ImageKindName(kind));
    platform::DebugOutput(text);
    if (Report != nullptr) Report->KindSkipped(kind);
}

void UpdateRun::ReportNotLoaded(ImageKind kind, const char* name) {
    ImageRecord& image = Record.images[static_cast<int>(kind)];
    image.outcome = ImageOutcome::NotLoaded;
    image.problem = LastImageProblem;
    if (name != nullptr) std::snprintf(image.name, sizeof image.name, "%s", name);
    if (Halted()) return;
    if (name != nullptr) {
        char text[400];
        std::snprintf(text, sizeof text, "%s image %s not loaded: %s\n", ImageKindName(kind), name,
                      ImageProblemText(LastImageProblem));
        platform::DebugOutput(text);
    }
    if (Report != nullptr) Report->ImageNotLoaded(kind, name, LastImageProblem);
}

void UpdateRun::ReportStarted(ImageKind kind, const char* name) {
    ImageRecord& image = Record.images[static_cast<int>(kind)];
    image = ImageRecord{};
    image.started = true;
    std::snprintf(image.name, sizeof image.name, "%s", name != nullptr ? name : "");
    image.size = ImageLength;
    engine_hash::Sha256::HexOf(ImageBuffer, ImageLength, image.sha256);
    image.startUs = IntervalTimer::NowMicroseconds();
    recordKind_ = static_cast<int>(kind);
    if (Halted() || Report == nullptr) return;
    Report->TransferStarted(kind, name, ImageLength);
}

void UpdateRun::ReportCompleted() {
    if (recordKind_ >= 0) {
        ImageRecord& image = Record.images[recordKind_];
        image.completed = true;
        image.endUs = IntervalTimer::NowMicroseconds();
    }
    recordKind_ = -1;
    if (Halted() || Report == nullptr) return;
    Report->TransferCompleted();
}

void UpdateRun::RecordOutcomes() {
    const std::uint64_t now = IntervalTimer::NowMicroseconds();
    Record.endUs = now;
    Record.endUnixMs = WallClockMs();
    for (ImageRecord& image : Record.images) {
        if (!image.started) continue;
        image.outcome = image.completed ? ImageOutcome::Sent : ImageOutcome::NotCompleted;
        if (!image.completed) image.endUs = now;
    }
}
