#pragma once
// The run's outward voice (engine-private): everything the DownloadThread
// tells its host and its report goes through here, and nothing once the run
// has been halted but the run's end. A call that slips past the halt reaches
// a window that is no longer serving, whose call queue refuses it; sends have
// their own gate.
#include <atomic>

#include "engine/image_file.h"
#include "engine/image_kind.h"
#include "engine/run_host.h"
#include "engine/run_logs.h"
#include "engine/run_report.h"

class RunVoice final : public LogFaultListener {
public:
    // `report` is the run's RunReport member, read at each call (nullptr for nobody).
    RunVoice(RunHost& host, RunReport* const& report) : host_(host), report_(report) {}
    RunVoice(const RunVoice&) = delete;
    RunVoice& operator=(const RunVoice&) = delete;

    // The stop flag of the running DownloadThread: set by the halt, cleared
    // once no thread runs.
    bool Halted() const { return halted_.load(); }
    void Halt() { halted_ = true; }
    void ClearHalt() { halted_ = false; }

    // To the host.
    void Status(RunStatus status);
    void Status(RunStatus status, int number);
    void Status(RunStatus status, const char* name);
    void Status(RunStatus status, ImageKind kind);
    void ProgressBar(int position);
    void Percent(int percent);
    void ClearPercent();
    // A block taken: the host's bar and percent, and the report's percentage.
    void TransferProgress(int position, int percent);
    // The run's end, told whether or not halted.
    void RunEnded();
    void CloseAfterRun();

    // To the report, and the same in the debug output.
    void KindSkipped(ImageKind kind);
    void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem);
    void TransferStarted(ImageKind kind, const char* name, unsigned length);
    void TransferCompleted();
    // A failed open of the run's port, when the device said why.
    void PortNotOpened(const platform::CommOpenFailure& failure);
    // A log of the run that could not be kept.
    void LogNotKept(const LogFault& fault) override;

private:
    RunHost& host_;
    RunReport* const& report_;
    std::atomic<bool> halted_{false};
};
