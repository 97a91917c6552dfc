#include "engine/verify_update.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/identify_probe.h"

namespace {

bool Known(const std::uint8_t* version) { return version[0] != 0xFF || version[1] != 0xFF || version[2] != 0xFF; }

bool StopSet(const std::atomic<bool>* stop) { return stop != nullptr && stop->load(); }

// Stopped before an answer: neither verified nor failed.
VerifyResult Stopped(RunRecord& record) {
    record.verifyAsked = false;
    return VerifyResult::Stopped;
}

// A device that is gone while the appliance reboots is not asked again at
// once; a stop cuts the pause short.
void PauseBeforeReopen(const std::atomic<bool>* stop) {
    constexpr auto Pause = std::chrono::milliseconds(500);
    constexpr auto Slice = std::chrono::milliseconds(20);
    const auto end = std::chrono::steady_clock::now() + Pause;
    while (!StopSet(stop) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(Slice);
}

}  // namespace

VerifyResult VerifyAfterReboot(RunRecord& record, const VerifyTarget& target, std::chrono::milliseconds bound) {
    record.verifyAsked = true;
    record.verified = false;
    std::memset(record.verifiedAppVersion, 0xFF, sizeof record.verifiedAppVersion);
    CommandLineOptions options = target.options;
    // The run's own trace stays as the run left it.
    options.DebugTraceEnabled = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        if (StopSet(target.stop)) return Stopped(record);
        const RunRecord probe = ProbeAppliance(target.comPort, target.namedDevice, target.languageIndex, options,
                                               nullptr, target.stop);
        // A probe cut short by the stop says nothing of the appliance.
        if (StopSet(target.stop)) return Stopped(record);
        if (probe.identity.answered && Known(probe.identity.appVersion)) {
            std::memcpy(record.verifiedAppVersion, probe.identity.appVersion, sizeof record.verifiedAppVersion);
            record.verified = Known(record.sentAppVersion) &&
                              std::memcmp(record.verifiedAppVersion, record.sentAppVersion, 3) == 0;
            return record.verified ? VerifyResult::Verified : VerifyResult::Failed;
        }
        if (std::chrono::steady_clock::now() >= deadline) return VerifyResult::Failed;
        if (probe.portNotOpened) PauseBeforeReopen(target.stop);
    }
}

void FormatVersion(const std::uint8_t* version, char* text, std::size_t size) {
    std::snprintf(text, size, "%u.%u.%u", version[0], version[1], version[2]);
}

void FormatVerifyFailed(const RunRecord& record, const char* prefix, char* text, std::size_t size) {
    char sent[16];
    FormatVersion(record.sentAppVersion, sent, sizeof sent);
    if (!Known(record.verifiedAppVersion)) {
        std::snprintf(text, size,
                      "comflash: %sverify failed: the appliance did not answer after its reboot "
                      "(the image sent holds application version %s)",
                      prefix, sent);
        return;
    }
    char now[16];
    FormatVersion(record.verifiedAppVersion, now, sizeof now);
    std::snprintf(text, size,
                  "comflash: %sverify failed: the appliance reports application version %s, the image sent holds %s",
                  prefix, now, sent);
}
