/*
 * Finds the brand ID for a brand name. The row number is the ID, so rows must keep their order; a
 * null or unknown name yields the caller's default.
 */
#include "protocol/oem_table.h"

#include "platform/ascii_case.h"

const char OemTable[OemCount][OemCodeSize] = {
    "QZ", "Tarn", "Morvale", "Olvi", "KRZ", "Vettrick", "PLW", "Holdover0", "Holdover1", "Grenlowe",
};

std::uint8_t FindOemIndex(std::uint8_t defaultId, const char* name) {
    if (name == nullptr) return defaultId;
    for (int row = 0; row < OemCount; ++row) {
        if (platform::SameIgnoringAsciiCase(OemTable[row], name, OemCodeSize)) return static_cast<std::uint8_t>(row);
    }
    return defaultId;
}
