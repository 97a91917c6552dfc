#pragma once
// After an update's reboot: the appliance identified again, and the
// application version it now reports held against the one the sent image
// holds, so a record says what the unit runs, not only what it was sent.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>

#include "engine/command_line_options.h"
#include "engine/run_record.h"

// How long an appliance has to come back after its reboot.
constexpr std::chrono::milliseconds VerifyBound{60000};

struct VerifyTarget {
    int comPort = 1;
    const char* namedDevice = nullptr;  // nullptr: the device behind the COM port
    std::uint8_t languageIndex = 0;
    CommandLineOptions options;
    // Set by any thread (a stop request's): the wait ends within a tick of
    // the identification under way. nullptr: nothing stops it but the bound.
    const std::atomic<bool>* stop = nullptr;
};

enum class VerifyResult {
    Verified,  // it reports the version the application image sent holds
    Failed,    // another version, or no answer within the bound
    Stopped,   // a stop came first: nothing is known (the record says not verified)
};

// Identifies the appliance again and again (each time as a run does, at its
// intervals) until it answers with its version, `bound` has passed or the
// target's stop is set; fills the record's verify fields.
VerifyResult VerifyAfterReboot(RunRecord& record, const VerifyTarget& target, std::chrono::milliseconds bound);

// "2.0.7"; `text` holds at least 12 bytes.
void FormatVersion(const std::uint8_t* version, char* text, std::size_t size);

// The line a failed verify is told in, without its line end: "comflash:
// <prefix>verify failed: the appliance reports application version 2.0.7,
// the image sent holds 3.1.4", or that it did not answer after its reboot.
void FormatVerifyFailed(const RunRecord& record, const char* prefix, char* text, std::size_t size);
