#include "engine/run_voice.h"

#include <cstdio>

#include "platform/debug_output.h"

void RunVoice::Status(RunStatus status) {
    if (!Halted()) host_.ShowStatus(status);
}

void RunVoice::Status(RunStatus status, int number) {
    if (!Halted()) host_.ShowStatus(status, number);
}

void RunVoice::Status(RunStatus status, const char* name) {
    if (!Halted()) host_.ShowStatus(status, name);
}

void RunVoice::Status(RunStatus status, ImageKind kind) {
    if (!Halted()) host_.ShowStatus(status, kind);
}

void RunVoice::ProgressBar(int position) {
    if (!Halted()) host_.ShowProgressBar(position);
}

void RunVoice::Percent(int percent) {
    if (!Halted()) host_.ShowPercent(percent);
}

void RunVoice::ClearPercent() {
    if (!Halted()) host_.ClearPercent();
}

void RunVoice::TransferProgress(int position, int percent) {
    if (Halted()) return;
    host_.ShowTransferProgress(position, percent);
    if (report_ != nullptr) report_->TransferProgress(percent);
}

// The end of a run is told even once halted: the reaper halts a thread that
// is past its end but slow with its logs, and the window must still collect
// it and, in manufacturing mode, close. A window that has stopped serving
// refuses the late call.
void RunVoice::RunEnded() { host_.RunEnded(); }

void RunVoice::CloseAfterRun() { host_.CloseAfterRun(); }

void RunVoice::KindSkipped(ImageKind kind) {
    if (Halted()) return;
    char text[96];
    std::snprintf(text, sizeof text, "No %s image named for this product\n", ImageKindName(kind));
    platform::DebugOutput(text);
    if (report_ != nullptr) report_->KindSkipped(kind);
}

void RunVoice::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    if (Halted()) return;
    if (name != nullptr) {
        char text[400];
        std::snprintf(text, sizeof text, "%s image %s not loaded: %s\n", ImageKindName(kind), name,
                      ImageProblemText(problem));
        platform::DebugOutput(text);
    }
    if (report_ != nullptr) report_->ImageNotLoaded(kind, name, problem);
}

void RunVoice::TransferStarted(ImageKind kind, const char* name, unsigned length) {
    if (!Halted() && report_ != nullptr) report_->TransferStarted(kind, name, length);
}

void RunVoice::TransferCompleted() {
    if (!Halted() && report_ != nullptr) report_->TransferCompleted();
}

void RunVoice::PortNotOpened(const platform::CommOpenFailure& failure) {
    if (!Halted() && report_ != nullptr && failure.problem != platform::CommOpenProblem::None)
        report_->PortNotOpened(failure);
}

// Told even once halted: a log that cannot be kept must not go unnoticed,
// and the report is not the window (no call queue to refuse it).
void RunVoice::LogNotKept(const LogFault& fault) {
    if (report_ != nullptr) report_->LogNotKept(fault);
}
