/*
 * Turns a finished run into one outcome and refines it in steps. Collect builds the outcome from
 * the run's fields, Verify can change a pass into a failed or stopped verification, and Report
 * writes the result out as one line. All of them work on the same last_, so Verify and Report
 * follow Collect, and a new Collect replaces what they marked.
 */
#include "engine/run_session.h"

#include "engine/run_record_json.h"
#include "engine/verify_update.h"

const RunOutcome& RunSession::Collect(bool endSeen) {
    last_ = OutcomeOf(run_.Options.ManufacturingMode != 0, endSeen, run_.DownloadInProgress.load() != 0,
                      run_.ResultCode.load(), run_.ManufacturingLogFailed.load(), run_.Record,
                      setup_.requireAllImages);
    // last_ has just been replaced, so a report line lost earlier in the session must be marked
    // again.
    if (reportFailed_) MarkReportFailed();
    return last_;
}

void RunSession::MarkReportFailed() {
    reportFailed_ = true;
    last_.reportFailed = true;
    last_.exitStatus = ExitManufacturingLogFailed;
}

const RunOutcome& RunSession::Refuse() {
    last_ = RefusedOutcome();
    return last_;
}

// NoUpdateRequired (7) counts as a pass too, but only UpdateComplete (0) leads to a verify.
bool RunSession::VerifyDue() const {
    return setup_.verify && last_.manufacturing && last_.finished && last_.resultCode == UpdateComplete &&
           last_.exitStatus == 0;
}

const RunOutcome& RunSession::Verify(std::chrono::milliseconds bound, const std::atomic<bool>* stop) {
    if (!VerifyDue()) return last_;
    VerifyTarget target;
    target.comPort = run_.ComPort;
    target.namedDevice = NamedDevice();
    target.languageIndex = run_.LanguageIndex;
    target.options = run_.Options;
    target.stop = stop;
    switch (VerifyAfterReboot(last_.record, target, bound)) {
    case VerifyResult::Verified: break;
    case VerifyResult::Failed:
        last_.verifyFailed = true;
        last_.exitStatus = ExitVerifyFailed;
        break;
    case VerifyResult::Stopped: MarkVerifyStopped(); break;
    }
    return last_;
}

const RunOutcome& RunSession::VerifyStopped() {
    if (VerifyDue()) MarkVerifyStopped();
    return last_;
}

void RunSession::MarkVerifyStopped() {
    // The update passed, but what the appliance runs now is not known: the
    // record says not verified, the status that the program was stopped.
    last_.record.verifyAsked = false;
    last_.verifyStopped = true;
    last_.exitStatus = ExitRunNotFinished;
}

bool RunSession::Report(bool programGoesOn) {
    const RunRecord& record = last_.record;
    // A startUs of 0 means no run began, and one equal to reportedStart_ was already handled;
    // neither is a failure.
    if (setup_.reportPath == nullptr || last_.refused || record.startUs == 0 || record.startUs == reportedStart_)
        return true;
    // Noted before the write, so a failed line is not tried again.
    reportedStart_ = record.startUs;
    RunReportFacts facts;
    facts.comPort = run_.ComPort;
    facts.device = NamedDevice();
    facts.resultCode = last_.hasResult ? last_.resultCode : -1;
    facts.exitStatus = programGoesOn ? -1 : last_.exitStatus;
    facts.mfgLog = last_.MfgLogText();
    facts.oemName = run_.Options.OemName;
    facts.labels = &setup_.labels;
    if (WriteRunReport(setup_.reportPath, RunRecordJson(record, facts))) return true;
    // Comes after the line was built, so the line carries the exit status from before this mark.
    MarkReportFailed();
    return false;
}
