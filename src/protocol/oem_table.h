#pragma once
#include <cstdint>

// Brand codes; the row index is the brand ID reported by the appliance.
constexpr int OemCount = 10;
constexpr int OemCodeSize = 10;
extern const char OemTable[OemCount][OemCodeSize];

// The row whose code equals `name` without regard to letter case, else `defaultId`.
std::uint8_t FindOemIndex(std::uint8_t defaultId, const char* name);
