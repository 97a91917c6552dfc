#pragma once
#include <cstdint>

#include "catalogue/catalogue_tables.h"

// The keyboard languages by the names the utility and the simulator both
// take: a two-letter code, or the English name for the same language.
namespace FirmwareCatalogue {

struct KeyboardLanguage {
    const char* code;     // "fr"
    const char* name;     // "french"
    std::uint8_t index;   // its column in the image tables, the run's language index
};

// In the order they are listed to the user (English first).
extern const KeyboardLanguage KeyboardLanguages[LanguageCount];

// The language `text` names (its code or its name, in lower case), else nullptr.
const KeyboardLanguage* FindKeyboardLanguage(const char* text);

// The code of a language index; "?" for an index outside the tables.
const char* KeyboardLanguageCode(std::uint8_t index);

// Every code in list order ("en, da, de, ..."), for an error that has to say
// what is taken.
const char* KeyboardLanguageCodeList();

}  // namespace FirmwareCatalogue
