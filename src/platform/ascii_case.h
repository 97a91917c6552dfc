#pragma once
#include <cstddef>
#include <cstdint>

namespace platform {

// Whole-string equality ignoring the case of ASCII letters only, whatever the
// locale. `a` ends at its NUL or after `aLimit` characters, whichever comes
// first (a fixed-size field need not hold a NUL).
inline bool SameIgnoringAsciiCase(const char* a, const char* b, std::size_t aLimit = SIZE_MAX) {
    const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
    std::size_t i = 0;
    for (; i < aLimit && a[i] != '\0'; ++i) {
        if (b[i] == '\0' || lower(a[i]) != lower(b[i])) return false;
    }
    return b[i] == '\0';
}

}  // namespace platform
