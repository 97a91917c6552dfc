#include "catalogue/keyboard_languages.h"

#include <cstring>
#include <string>

namespace FirmwareCatalogue {

const KeyboardLanguage KeyboardLanguages[LanguageCount] = {
    {"en", "english", 0}, {"da", "danish", 3},   {"de", "german", 2},   {"es", "spanish", 5},    {"fr", "french", 1},
    {"it", "italian", 6}, {"ja", "japanese", 7}, {"nl", "dutch", 4},    {"pt", "portuguese", 8},
};

const KeyboardLanguage* FindKeyboardLanguage(const char* text) {
    if (text == nullptr) return nullptr;
    for (const KeyboardLanguage& language : KeyboardLanguages)
        if (std::strcmp(text, language.code) == 0 || std::strcmp(text, language.name) == 0) return &language;
    return nullptr;
}

const char* KeyboardLanguageCode(std::uint8_t index) {
    for (const KeyboardLanguage& language : KeyboardLanguages)
        if (language.index == index) return language.code;
    return "?";
}

const char* KeyboardLanguageCodeList() {
    static const std::string list = [] {
        std::string codes;
        for (const KeyboardLanguage& language : KeyboardLanguages) {
            if (!codes.empty()) codes += ", ";
            codes += language.code;
        }
        return codes;
    }();
    return list.c_str();
}

}  // namespace FirmwareCatalogue
