#include "engine/languages.h"

#include "catalogue/keyboard_languages.h"

namespace {

struct SystemLanguage {
    std::uint16_t primaryLanguage;
    std::uint8_t languageIndex;
};

// Portuguese (0x16) is not here: it falls back to English.
constexpr SystemLanguage SystemLanguages[] = {
    {0x06, 3}, {0x07, 2}, {0x0A, 5}, {0x0C, 1}, {0x10, 6}, {0x11, 7}, {0x13, 4},
};

}  // namespace

std::uint8_t SystemLanguageIndex(std::uint16_t languageId) {
    const std::uint16_t primary = languageId & 0x3FF;
    for (const auto& entry : SystemLanguages)
        if (entry.primaryLanguage == primary) return entry.languageIndex;
    return 0;
}

const char* LanguageCodeOf(std::uint8_t languageIndex) { return FirmwareCatalogue::KeyboardLanguageCode(languageIndex); }
