#pragma once
#include <cstdint>

// The keyboard languages a run can be given, by the run's language index
// (the catalogue's order): which one the system language selects, and its
// code for the records.

// The language index the system language `languageId` selects at start:
// Danish, German, Spanish, French, Italian, Japanese and Dutch their own,
// any other (Portuguese included) English.
std::uint8_t SystemLanguageIndex(std::uint16_t languageId);

// The language's code (the catalogue's keyboard language table) for a language index.
const char* LanguageCodeOf(std::uint8_t languageIndex);
