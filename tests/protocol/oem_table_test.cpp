/*
 * Pins down the OEM code table and the lookup that turns a name into a row number. The table is
 * checked row by row against a literal list, since a row's position is the value FindOemIndex
 * returns. The lookup cases then cover matches, near misses and a null name, where the caller's
 * default comes back.
 */
#include "protocol/oem_table.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(OemTable, RowsAreNulPaddedCodesInBrandOrder) {
    const char* const codes[OemCount] = {"QZ",       "Tarn", "Morvale",   "Olvi",      "KRZ",
                                         "Vettrick", "PLW",  "Holdover0", "Holdover1", "Grenlowe"};
    for (int row = 0; row < OemCount; ++row) {
        SCOPED_TRACE(row);
        EXPECT_STREQ(OemTable[row], codes[row]);
        // EXPECT_STREQ stops at the first NUL, so the rest of the fixed-size row is checked here.
        for (std::size_t i = std::strlen(codes[row]); i < OemCodeSize; ++i) EXPECT_EQ(OemTable[row][i], '\0');
    }
}

TEST(FindOemIndex, MatchesWholeCodesIgnoringCase) {
    struct Row {
        std::uint8_t defaultId;
        const char* name;
        std::uint8_t expected;
    };
    // No default equals the row its name could match, so a hit and a miss cannot be confused. "Q"
    // and "QZZ" both keep 3: neither a prefix nor a longer name matches "QZ". A trailing space
    // also counts, so "krz " keeps 0.
    const Row rows[] = {
        {5, "morvale", 2},      {0xFF, "HOLDOVER1", 8}, {0xFF, "Tarn2", 0xFF}, {3, "qz", 0},
        {3, "Q", 3},            {3, "QZZ", 3},          {7, "grenLOWE", 9},     {4, "", 4},
        {6, "Holdover", 6},     {1, "vettrick", 5},     {0, "krz ", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(FindOemIndex(row.defaultId, row.name), row.expected);
    }
}

TEST(FindOemIndex, EveryCodeFindsItsOwnRow) {
    // 0xFF is no row number, so a miss cannot pass for a hit.
    for (int row = 0; row < OemCount; ++row) EXPECT_EQ(FindOemIndex(0xFF, OemTable[row]), row);
}

TEST(FindOemIndex, NoNameKeepsTheDefault) { EXPECT_EQ(FindOemIndex(2, nullptr), 2); }

}  // namespace
