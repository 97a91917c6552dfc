#pragma once

// String table ids. Texts live in string_table.cpp.
enum StringId : int {
    StrUpdatePercent = 2,       // "Update %s"
    StrExitQuestion = 3,
    StrEnglishSelected = 4,
    StrJapaneseSelected = 6,
    StrFrenchSelected = 7,
    StrGermanSelected = 8,
    StrDanishSelected = 9,
    StrDutchSelected = 10,
    StrSpanishSelected = 11,
    StrItalianSelected = 12,
    StrPortSelected = 13,       // " COM%d is now the current serial port."
    StrReady = 14,
    StrLoadingApplication = 15,
    StrRebooting = 16,
    StrLoadingGraphics = 18,
    StrUpdateComplete = 23,
    StrNoUpdatePerformed = 24,
    StrInvalidProduct = 25,
    StrNoProduct = 26,
    StrUnableToOpenCom = 27,    // " Unable to open COM%d"
    StrIdentifying = 28,
    StrComButton = 30,          // "COM %d"
    StrLoad = 31,
    StrDone = 32,
    StrEnglish = 34,
    StrJapanese = 36,
    StrFrench = 37,
    StrGerman = 38,
    StrDanish = 39,
    StrDutch = 40,
    StrSpanish = 41,
    StrItalian = 42,
    StrPortugueseSelected = 44,
    StrPortuguese = 45,
    StrLoadingSettings = 46,
    StrLoadingSubsystem = 47,
    StrAppTitle = 57344,        // "Firmware Update Utility v<version>"
};

// Status texts that are not in the string table.
constexpr const char* TextUnableToOpenFile = "Unable to open file: %s";
constexpr const char* TextUnsupportedLanguage = "Unsupported Application Language Selected.";
constexpr const char* TextInvalidOem = "Invalid OEM Selected - %s";
constexpr const char* TextTimeoutCancelled = " Timeout has occurred, operation canceled.";
// The selected port's device went away while no run was on; %d is its number.
constexpr const char* TextPortGone = " COM%d is gone.";

// The text of string `id`, or "" when there is none.
const char* LoadString(int id);
// String `id` used as a printf-style format with one argument (never the
// argument as a format); returns what snprintf returns.
int FormatString(char* buffer, int size, int id, int value);
int FormatString(char* buffer, int size, int id, const char* value);
