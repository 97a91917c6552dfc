#pragma once
#include <cstdint>

// The keyboard languages a run can be given, by the run's language index
// (the catalogue's order): the window's buttons, --language, the station and
// the records all name them from here.

// The language index the system language `languageId` selects at start:
// Danish, German, Spanish, French, Italian, Japanese and Dutch their own,
// any other (Portuguese included) English.
std::uint8_t SystemLanguageIndex(std::uint16_t languageId);

// "en", "fr", "de", "da", "nl", "es", "it", "ja", "pt" for a language index.
const char* LanguageCodeOf(std::uint8_t languageIndex);
