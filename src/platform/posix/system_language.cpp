#include "platform/system_language.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/ascii_case.h"

namespace platform {

namespace {

struct LanguageEntry {
    const char* code;          // ISO 639-1, as the locale names it
    std::uint16_t primary;     // Windows primary language id
};

constexpr LanguageEntry Languages[] = {
    {"da", 0x06}, {"de", 0x07}, {"en", 0x09}, {"es", 0x0A}, {"fr", 0x0C},
    {"it", 0x10}, {"ja", 0x11}, {"nl", 0x13}, {"pt", 0x16},
};

struct SublanguageEntry {
    std::uint16_t primary;
    const char* territory;
    std::uint16_t sublanguage;
};

// Territories whose Windows sublanguage is not the default (1).
constexpr SublanguageEntry Sublanguages[] = {
    {0x07, "CH", 2}, {0x07, "AT", 3}, {0x07, "LU", 4}, {0x07, "LI", 5},
    {0x09, "GB", 2}, {0x09, "AU", 3}, {0x09, "CA", 4}, {0x09, "NZ", 5}, {0x09, "IE", 6},
    {0x0A, "ES", 3}, {0x0A, "MX", 2},
    {0x0C, "BE", 2}, {0x0C, "CA", 3}, {0x0C, "CH", 4}, {0x0C, "LU", 5},
    {0x10, "CH", 2}, {0x13, "BE", 2}, {0x16, "PT", 2},
};

constexpr std::uint16_t English = 0x09;
constexpr std::uint16_t SublanguageDefault = 1;

// The locale that decides message language: LC_ALL, else LC_MESSAGES, else LANG.
const char* MessagesLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0') return value;
    }
    return "";
}

// Copies the letters of `text` up to the first of `stops` (at most size-1).
void TakeLetters(const char* text, const char* stops, char* out, std::size_t size) {
    std::size_t n = 0;
    while (*text != '\0' && std::strchr(stops, *text) == nullptr && n + 1 < size) {
        out[n++] = *text++;
    }
    out[n] = '\0';
}

}  // namespace

std::uint16_t DefaultLanguageId() {
    // language[_territory][.codeset][@modifier]; "C" and "POSIX" are English.
    const char* locale = MessagesLocale();
    char language[16];
    TakeLetters(locale, "_.@", language, sizeof language);
    std::uint16_t primary = English;
    for (const LanguageEntry& entry : Languages) {
        if (SameIgnoringAsciiCase(language, entry.code)) primary = entry.primary;
    }
    std::uint16_t sublanguage = SublanguageDefault;
    const char* underscore = std::strchr(locale, '_');
    if (underscore != nullptr) {
        char territory[8];
        TakeLetters(underscore + 1, ".@", territory, sizeof territory);
        for (const SublanguageEntry& entry : Sublanguages) {
            if (entry.primary == primary && SameIgnoringAsciiCase(territory, entry.territory)) {
                sublanguage = entry.sublanguage;
            }
        }
    }
    return static_cast<std::uint16_t>((sublanguage << 10) | primary);
}

}  // namespace platform
