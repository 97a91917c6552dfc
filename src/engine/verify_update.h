#pragma once
// After an update's reboot: the appliance identified again, and the
// application version it now reports held against the one the sent image
// holds, so a record says what the unit runs, not only what it was sent.
#include <chrono>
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
};

// Identifies the appliance again and again (each time as a run does, at its
// intervals) until it answers with its version or `bound` has passed; fills
// the record's verify fields. True when the version it reports is the one
// the record's application image holds.
bool VerifyAfterReboot(RunRecord& record, const VerifyTarget& target, std::chrono::milliseconds bound);

// "2.0.7"; `text` holds at least 12 bytes.
void FormatVersion(const std::uint8_t* version, char* text, std::size_t size);
