#pragma once
// How a run ended, as one value: every question "did it pass, what status,
// what text" about a run is answered here, for the window, /F and each
// station unit alike.
#include <cstddef>
#include <cstdint>

#include "engine/run_record.h"

// Exit status of a manufacturing run that was left before it ended (the
// operator confirmed leaving, a stop signal): no result belongs to it, and
// it must not read as a pass.
constexpr int ExitRunNotFinished = 10;

// Exit status of a manufacturing run whose MfgLog.txt could not be kept (an
// old log not removed, the run's line not written whole, or its --report
// line not written): a script must not trust what the file says.
constexpr int ExitManufacturingLogFailed = 12;

// Exit status of a manufacturing run that would have passed, under
// --require-all-images, when not every image the catalogue names for the
// product went whole (one could not be loaded, or no update was required).
constexpr int ExitImagesNotAllSent = 11;

// Exit status of a manufacturing run that passed under --verify while the
// appliance, after its reboot, did not come back in time or reported another
// application version than the image sent holds.
constexpr int ExitVerifyFailed = 14;

// `status` as --require-all-images (`required`) makes it: a pass (0) becomes
// ExitImagesNotAllSent unless the run sent every named image whole.
int RequiringAllImages(int status, bool required, const RunRecord& record);

// True for the results that count as a pass: update complete (0) and no
// update required (7).
bool ResultPasses(std::uint8_t resultCode);

// The MfgLog.txt line of a result, without its line end: "Pass 0", "Fail 9".
constexpr std::size_t ManufacturingLineSize = 16;
void FormatManufacturingLine(std::uint8_t resultCode, char* text, std::size_t size);

// The process exit status: 0 without the F switch; with it 0 for a pass,
// 1 for a run that could not open the port (whatever its result:
// identification that cannot open it concludes "no product"), the result
// for any other outcome, ExitRunNotFinished when the run had not ended, and
// ExitManufacturingLogFailed for an ended run without its log.
int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished, bool logFailed = false,
                  bool portNotOpened = false);

struct RunOutcome {
    bool manufacturing = false;  // the F switch: the exit status and MfgLog.txt belong to the run
    bool finished = false;       // the run told its end with no download still marked running
    // The sequencer's result; absent for a run stopped or left before it decided.
    bool hasResult = false;
    std::uint8_t resultCode = 0;
    bool logFailed = false;      // MfgLog.txt could not be kept
    bool refused = false;        // not run: the old MfgLog.txt could not be removed
    bool reportFailed = false;   // its --report line could not be written
    bool imagesNotAllSent = false;  // --require-all-images made a pass ExitImagesNotAllSent
    bool verifyFailed = false;   // --verify made a pass ExitVerifyFailed
    bool verifyStopped = false;  // a stop request ended --verify's wait: ExitRunNotFinished
    int exitStatus = 0;
    char mfgLog[ManufacturingLineSize] = {};  // the MfgLog.txt line written, without its line end; "" for none
    RunRecord record;            // the run as it went

    bool Passed() const { return exitStatus == 0 && hasResult && ResultPasses(resultCode); }
    // nullptr when no MfgLog.txt line was written.
    const char* MfgLogText() const { return mfgLog[0] != '\0' ? mfgLog : nullptr; }
    bool PortNotOpened() const { return record.portNotOpened; }
    bool LineStalled() const { return record.lineStalled; }
};

// The outcome of a run once its thread has been joined. `endSeen`: the run
// told its end; `downloadInProgress`: the run still marks a download as
// running (then it was left before its end); `requireAllImages`:
// --require-all-images, which counts with the F switch only.
RunOutcome OutcomeOf(bool manufacturing, bool endSeen, bool downloadInProgress, std::uint8_t resultCode,
                     bool logFailed, const RunRecord& record, bool requireAllImages = false);
// A run its old MfgLog.txt kept from starting: nothing was sent.
RunOutcome RefusedOutcome();

// The outcome in words: "update complete", "no product connected", ...;
// `left` for a run stopped or left before it ended.
const char* OutcomeWords(const RunOutcome& outcome, const char* left);
