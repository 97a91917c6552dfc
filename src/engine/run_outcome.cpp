/*
 * Turns the way a run ended into one RunOutcome value with its process exit status. OutcomeOf
 * settles whether the run finished, ranks the causes through ExitStatusFor, hands that status to
 * RequiringAllImages and formats the log line, while RefusedOutcome fills the value for a run that
 * did not start. OutcomeWords reads such a value back as text. The functions keep no state between
 * calls.
 */
#include "engine/run_outcome.h"

#include <cstdio>

#include "engine/update_run.h"

bool ResultPasses(std::uint8_t resultCode) { return resultCode == UpdateComplete || resultCode == NoUpdateRequired; }

void FormatManufacturingLine(std::uint8_t resultCode, char* text, std::size_t size) {
    std::snprintf(text, size, "%s %d", ResultPasses(resultCode) ? "Pass" : "Fail", resultCode);
}

// The first matching cause wins, so the order of the tests is the ranking: an unfinished run whose
// log also failed gives 10, not 12, and a finished run with both a failed log and an unopened port
// gives 12.
int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished, bool logFailed,
                  bool portNotOpened) {
    if (manufacturingMode == 0) return 0;
    if (!runFinished) return ExitRunNotFinished;
    if (logFailed) return ExitManufacturingLogFailed;
    if (portNotOpened) return PortOpenFailed;
    return ResultPasses(resultCode) ? 0 : resultCode;
}

int RequiringAllImages(int status, bool required, const RunRecord& record) {
    return required && status == 0 && !record.AllImagesSent() ? ExitImagesNotAllSent : status;
}

RunOutcome OutcomeOf(bool manufacturing, bool endSeen, bool downloadInProgress, std::uint8_t resultCode,
                     bool logFailed, const RunRecord& record, bool requireAllImages) {
    RunOutcome outcome;
    outcome.manufacturing = manufacturing;
    outcome.finished = endSeen && !downloadInProgress;
    // A run that did not end has no result of its own: the field only holds
    // what the run started with.
    outcome.hasResult = outcome.finished;
    outcome.resultCode = outcome.finished ? resultCode : 0;
    outcome.logFailed = logFailed;
    outcome.record = record;
    // requireAllImages is joined with `manufacturing` because ExitStatusFor gives 0 without that
    // switch, and RequiringAllImages would take the 0 for a pass and turn it into 11.
    outcome.exitStatus = RequiringAllImages(
        ExitStatusFor(manufacturing ? 1 : 0, resultCode, outcome.finished, logFailed, record.portNotOpened),
        requireAllImages && manufacturing, record);
    outcome.imagesNotAllSent = outcome.exitStatus == ExitImagesNotAllSent;
    if (manufacturing && outcome.finished && !logFailed)
        FormatManufacturingLine(resultCode, outcome.mfgLog, sizeof outcome.mfgLog);
    return outcome;
}

RunOutcome RefusedOutcome() {
    RunOutcome outcome;
    outcome.manufacturing = true;
    outcome.refused = true;
    outcome.logFailed = true;
    outcome.exitStatus = ExitManufacturingLogFailed;
    return outcome;
}

// `refused` is tested before `finished` because RefusedOutcome leaves `finished` false and would
// otherwise read as `left`. The record's flags come before the result code, which may name a
// different cause for the same run.
const char* OutcomeWords(const RunOutcome& outcome, const char* left) {
    if (outcome.refused) return "not run: the old log could not be removed";
    if (!outcome.finished) return left;
    if (outcome.record.portNotOpened) return "the COM port could not be opened";
    if (outcome.record.lineStalled) return "cancelled: the line took no more bytes";
    // The update itself passed; what came after its reboot decides.
    if (outcome.verifyFailed) return "update complete, verify failed";
    if (outcome.verifyStopped) return "update complete, stopped while verifying";
    switch (outcome.resultCode) {
    case UpdateComplete: return "update complete";
    case PortOpenFailed: return "the COM port could not be opened";
    case InvalidProduct: return "invalid product connected";
    case NoProduct: return "no product connected";
    case NoUpdatePerformed: return "no update performed";
    case NoUpdateRequired: return "no update required";
    case UnsupportedSelection: return "no application image for this product, brand and language";
    case TimeoutCancelled: return "cancelled after repeated time-outs";
    default: return "unknown result";
    }
}
