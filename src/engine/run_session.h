#pragma once
// A run's session: the run as its program holds it (the window, a /F run, a
// station unit), the line it was handed, where its --report line goes, and
// the one outcome it yields once its thread has been joined.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/run_outcome.h"
#include "engine/run_record_json.h"
#include "engine/update_run.h"
#include "platform/comm_device.h"

// What a program hands a session besides its run.
struct SessionSetup {
    // The device the run was handed by name (--port); "" when the run opens
    // the device behind its COM port.
    std::string device;
    const char* reportPath = nullptr;  // --report's file, nullptr for none
    bool requireAllImages = false;     // --require-all-images (with the F switch)
    bool verify = false;               // --verify (with the F switch)
    // What every --report line carries besides the run.
    RunLabels labels;
};

class RunSession {
public:
    // The run is told the device it is on, for its record.
    RunSession(UpdateRun& run, SessionSetup setup) : run_(run), setup_(std::move(setup)) {
        if (!setup_.device.empty()) run_.LineDevice = setup_.device;
    }
    RunSession(const RunSession&) = delete;
    RunSession& operator=(const RunSession&) = delete;

    // The device named in the setup, nullptr for a COM port's.
    const char* NamedDevice() const { return setup_.device.empty() ? nullptr : setup_.device.c_str(); }

    // Once the run's thread is joined: how the run went. `endSeen`: the run
    // told its end. The outcome is also the session's last, for Report.
    const RunOutcome& Collect(bool endSeen);
    // A run its old MfgLog.txt kept from starting.
    const RunOutcome& Refuse();
    // After Collect: --verify was given and the run updated the appliance
    // and passed, so Verify has something to do.
    bool VerifyDue() const;
    // With --verify, after Collect: a run that updated the appliance and
    // passed waits up to `bound` for it to come back and identifies it again;
    // another version, or none, makes the exit status ExitVerifyFailed.
    // `stop`, once set by any thread, ends the wait within a tick: the run
    // is then not verified and its exit status is ExitRunNotFinished. It may
    // run on a thread of its own, as long as nothing else reads the session
    // meanwhile.
    const RunOutcome& Verify(std::chrono::milliseconds bound, const std::atomic<bool>* stop = nullptr);
    // A verify that was due but a stop came before it started.
    const RunOutcome& VerifyStopped();
    const RunOutcome& Last() const { return last_; }

    // The --report line of the last outcome, once per run; `programGoesOn`
    // (a window run without /F): no exit status yet. A line that did not get
    // there, for this run or an earlier one of the session, makes the exit
    // status ExitManufacturingLogFailed, with or without the F switch. False
    // when it was not written.
    bool Report(bool programGoesOn);

private:
    void MarkReportFailed();
    void MarkVerifyStopped();

    UpdateRun& run_;
    SessionSetup setup_;
    RunOutcome last_;
    std::uint64_t reportedStart_ = 0;
    bool reportFailed_ = false;
};
