#include "engine/verify_update.h"

#include <cstdio>
#include <cstring>
#include <thread>

#include "engine/identify_probe.h"

namespace {

bool Known(const std::uint8_t* version) { return version[0] != 0xFF || version[1] != 0xFF || version[2] != 0xFF; }

}  // namespace

bool VerifyAfterReboot(RunRecord& record, const VerifyTarget& target, std::chrono::milliseconds bound) {
    record.verifyAsked = true;
    record.verified = false;
    std::memset(record.verifiedAppVersion, 0xFF, sizeof record.verifiedAppVersion);
    CommandLineOptions options = target.options;
    // The run's own trace stays as the run left it.
    options.DebugTraceEnabled = 0;
    const auto deadline = std::chrono::steady_clock::now() + bound;
    for (;;) {
        const RunRecord probe = ProbeAppliance(target.comPort, target.namedDevice, target.languageIndex, options);
        if (probe.identity.answered && Known(probe.identity.appVersion)) {
            std::memcpy(record.verifiedAppVersion, probe.identity.appVersion, sizeof record.verifiedAppVersion);
            record.verified = Known(record.sentAppVersion) &&
                              std::memcmp(record.verifiedAppVersion, record.sentAppVersion, 3) == 0;
            return record.verified;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // A device that is gone while the appliance reboots is not asked again at once.
        if (probe.portNotOpened) std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void FormatVersion(const std::uint8_t* version, char* text, std::size_t size) {
    std::snprintf(text, size, "%u.%u.%u", version[0], version[1], version[2]);
}
