#pragma once
#include <cstdint>

// The keyboard language a run starts with, without the window: the button
// given on the command line (0 for none), else the system language's, as
// the window selects it at start.
std::uint8_t StartLanguageIndex(int initialButton);

// The language's code (catalogue/keyboard_languages.h) for a language index.
const char* LanguageCodeOf(std::uint8_t languageIndex);

// The language button of a language index; 0 for none.
int LanguageButtonOf(std::uint8_t languageIndex);
