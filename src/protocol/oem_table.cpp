#include "protocol/oem_table.h"

const char OemTable[OemCount][OemCodeSize] = {
    "QZ", "Tarn", "Morvale", "Olvi", "KRZ", "Vettrick", "PLW", "Holdover0", "Holdover1", "Grenlowe",
};

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Whole-string comparison ignoring ASCII letter case; reads `code` no further
// than its field.
bool SameName(const char* code, const char* name) {
    int i = 0;
    for (; i < OemCodeSize && code[i] != '\0'; ++i) {
        if (name[i] == '\0' || Lower(code[i]) != Lower(name[i])) return false;
    }
    return name[i] == '\0';
}

}  // namespace

std::uint8_t FindOemIndex(std::uint8_t defaultId, const char* name) {
    if (name == nullptr) return defaultId;
    for (int row = 0; row < OemCount; ++row) {
        if (SameName(OemTable[row], name)) return static_cast<std::uint8_t>(row);
    }
    return defaultId;
}
