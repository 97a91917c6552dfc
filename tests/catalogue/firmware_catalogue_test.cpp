/*
 * Checks the catalogue that gives firmware image names by family, brand and language, through its
 * lookup functions and by reading its tables directly. The loops run over whole index ranges, also
 * past the end of the tables, and pin which combinations have an image, share one or have none. An
 * empty name stands for a slot without an image, whereas an unknown brand gives the text "null"
 * for the graphics and subsystem kinds. The last tests check that names are distinct and follow
 * one form.
 */
#include "catalogue/firmware_catalogue.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "catalogue/catalogue_tables.h"

namespace FirmwareCatalogue {
namespace {

// Covers each way a family is resolved: 7, 8 and 9 have data of their own, while 0, 3 and 0xFF get
// the default.
constexpr std::uint8_t Families[] = {0, 3, 7, 8, 9, 0xFF};
constexpr std::uint8_t TableFamilies[] = {7, 8, 0xFF};  // 0xFF stands for the default tables
// The value is the column within a brand's row: Dutch is 4, so its name for brand 2 is at 2 *
// LanguageCount + 4.
enum Language : std::uint8_t { English, French, German, Danish, Dutch, Spanish, Italian, Japanese, Portuguese };

// Meant for brands below BrandCount. Beyond that the graphics and subsystem lookups return "null",
// which is not empty and would count as an image.
bool HasAnyImage(std::uint8_t family, std::uint8_t brand) {
    for (std::uint8_t l = 0; l < LanguageCount; ++l)
        if (!ApplicationImage(family, brand, l).empty()) return true;
    return !GraphicsChipImage(family, brand).empty() || !SubsystemImage(family, brand).empty();
}

// One language with a name is enough. The other kinds are left out so that tests can compare them
// with this result.
bool HasApplicationImage(std::uint8_t family, std::uint8_t brand) {
    for (std::uint8_t l = 0; l < LanguageCount; ++l)
        if (!ApplicationImage(family, brand, l).empty()) return true;
    return false;
}

TEST(FirmwareCatalogue, OtherFamiliesUseTheDefaultTables) {
    EXPECT_EQ(ApplicationImage(3, 2, Dutch), AppImagesDefault[2 * LanguageCount + Dutch]);
    // Without this check the comparison above would also pass on two empty names.
    EXPECT_FALSE(ApplicationImage(3, 2, Dutch).empty());
    // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would never
    // end.
    for (int family = 0; family < 256; ++family) {
        if (family == 7 || family == 8 || family == 9) continue;
        for (std::uint8_t b = 0; b < BrandCount; ++b) {
            const auto f = static_cast<std::uint8_t>(family);
            EXPECT_EQ(GraphicsChipImage(f, b), GraphicsChipImage(0xFF, b));
            EXPECT_EQ(SubsystemImage(f, b), SubsystemImage(0xFF, b));
            for (std::uint8_t l = 0; l < LanguageCount; ++l) EXPECT_EQ(ApplicationImage(f, b, l), ApplicationImage(0xFF, b, l));
        }
    }
}

// The kinds differ on purpose in this expectation: an unknown brand gives an empty application
// name but the word "null" for the other two, so testing for empty does not detect it there.
TEST(FirmwareCatalogue, UnknownBrandGivesNoImageOrNull) {
    for (int brand = BrandCount; brand < 256; ++brand) {
        for (std::uint8_t family : Families) {
            const auto b = static_cast<std::uint8_t>(brand);
            for (std::uint8_t l = 0; l < LanguageCount; ++l) EXPECT_EQ(ApplicationImage(family, b, l), "");
            EXPECT_EQ(GraphicsChipImage(family, b), "null");
            EXPECT_EQ(SubsystemImage(family, b), "null");
        }
    }
}

TEST(FirmwareCatalogue, EmptySlotsAndColumns) {
    EXPECT_EQ(ApplicationImage(0xFF, 0, Danish), "");
    for (std::uint8_t b = 0; b < BrandCount; ++b) {
        // The Dutch and Portuguese columns of family 8 are blank for every brand, including those
        // that have images in other languages.
        EXPECT_EQ(ApplicationImage(8, b, Dutch), "");
        EXPECT_EQ(ApplicationImage(8, b, Portuguese), "");
    }
    // Family 8 has application images for Morvale, Olvi and KRZ only.
    for (std::uint8_t b = 0; b < BrandCount; ++b) EXPECT_EQ(HasApplicationImage(8, b), b >= 2 && b <= 4) << int(b);
    // KRZ has no row in family 7; Olvi has one only there.
    EXPECT_FALSE(HasApplicationImage(7, 4));
    EXPECT_TRUE(HasApplicationImage(0xFF, 4));
    EXPECT_TRUE(HasApplicationImage(7, 3));
    EXPECT_FALSE(HasApplicationImage(0xFF, 3));
}

// LanguageCount is the first column past a row. Without a range check, brand 1 with that language
// would read the first name of brand 2 instead of finding nothing.
TEST(FirmwareCatalogue, LanguageBeyondTheTableFindsNothing) {
    for (std::uint8_t family : Families)
        for (std::uint8_t b = 0; b < BrandCount; ++b) {
            EXPECT_EQ(ApplicationImage(family, b, LanguageCount), "");
            EXPECT_EQ(ApplicationImage(family, b, 0xFF), "");
        }
}

// Family 9 has a single row of application names, chosen by language, and one name for each of the
// other kinds, so the brand plays no part.
TEST(FirmwareCatalogue, FamilyNineDependsOnLanguageOnly) {
    for (std::uint8_t l = 0; l < LanguageCount; ++l)
        for (std::uint8_t b = 0; b < BrandCount; ++b) EXPECT_EQ(ApplicationImage(9, b, l), ApplicationImage(9, 0, l));
    EXPECT_EQ(ApplicationImage(9, 2, German), ApplicationImage(9, 4, German));
    EXPECT_FALSE(ApplicationImage(9, 2, German).empty());
    for (std::uint8_t b = 0; b < BrandCount; ++b) {
        EXPECT_EQ(GraphicsChipImage(9, b), GraphicsChipImageFamily9);
        EXPECT_EQ(SubsystemImage(9, b), SubsystemImageFamily9);
    }
    // Rules out blank constants, which would satisfy the comparisons above just as well.
    EXPECT_NE(std::string(GraphicsChipImageFamily9), "");
    EXPECT_NE(std::string(SubsystemImageFamily9), "");
}

// Pins names that are shared deliberately, so that editing one table row does not silently
// separate them. In family 8, brands 2, 3 and 4 use one graphics image, but brand 3 has no
// subsystem image.
TEST(FirmwareCatalogue, SharedNames) {
    const std::string g10 = GraphicsChipImage(8, 2);
    EXPECT_FALSE(g10.empty());
    EXPECT_EQ(GraphicsChipImage(8, 3), g10);
    EXPECT_EQ(GraphicsChipImage(8, 4), g10);
    EXPECT_EQ(SubsystemImage(8, 3), "");
    EXPECT_FALSE(GraphicsChipImage(7, 2).empty());
    EXPECT_EQ(GraphicsChipImage(7, 9), GraphicsChipImage(7, 2));
    // Family 7 shares the rows of QZ, Morvale, PLW and Grenlowe with the default family.
    for (std::uint8_t b : {0, 2, 6, 9})
        for (std::uint8_t l = 0; l < LanguageCount; ++l) EXPECT_EQ(ApplicationImage(7, b, l), ApplicationImage(0xFF, b, l));
    // ...and four of its subsystem images.
    for (std::uint8_t b : {0, 2, 6, 9}) EXPECT_EQ(SubsystemImage(7, b), SubsystemImage(0xFF, b));
    // Brand 0 shares its application and subsystem names with the default family, yet has a
    // different graphics image in family 7.
    EXPECT_NE(GraphicsChipImage(7, 0), GraphicsChipImage(0xFF, 0));
}

// These four brands have nothing in the brand tables, but still get images in family 9, which
// ignores the brand.
TEST(FirmwareCatalogue, BrandsWithoutImages) {
    for (std::uint8_t b : {1, 5, 7, 8}) {
        for (std::uint8_t family : TableFamilies) EXPECT_FALSE(HasAnyImage(family, b)) << int(b) << " " << int(family);
        EXPECT_EQ(GraphicsChipImage(9, b), GraphicsChipImageFamily9);
        EXPECT_EQ(SubsystemImage(9, b), SubsystemImageFamily9);
        EXPECT_FALSE(ApplicationImage(9, b, English).empty());
    }
}

TEST(FirmwareCatalogue, ApplicationBrandsHaveTheOtherImagesExceptOlviSubsystemInFamilyEight) {
    for (std::uint8_t family : TableFamilies)
        for (std::uint8_t b = 0; b < BrandCount; ++b) {
            SCOPED_TRACE(testing::Message() << "family " << int(family) << " brand " << int(b));
            const bool app = HasApplicationImage(family, b);
            // Works in both directions: a brand with an application image must have a graphics
            // image, and a brand without one must not.
            EXPECT_EQ(!GraphicsChipImage(family, b).empty(), app);
            const bool olviInFamily8 = family == 8 && b == 3;
            EXPECT_EQ(!SubsystemImage(family, b).empty(), app && !olviInFamily8);
        }
}

TEST(FirmwareCatalogue, NamesAreDistinctPerKindAndBare) {
    std::set<std::string> app, graphics, subsystem;
    // Skips blank slots. The sets merge repeated names, so the sizes below count distinct names
    // and not table slots.
    auto addAll = [](std::set<std::string>& into, const char* const* table, int n) {
        for (int i = 0; i < n; ++i)
            if (table[i][0] != '\0') into.insert(table[i]);
    };
    addAll(app, AppImagesDefault, BrandCount * LanguageCount);
    addAll(app, AppImagesFamily7, BrandCount * LanguageCount);
    addAll(app, AppImagesFamily8, BrandCount * LanguageCount);
    addAll(app, AppImagesFamily9, LanguageCount);
    for (auto table : {GraphicsChipImagesDefault, GraphicsChipImagesFamily7, GraphicsChipImagesFamily8})
        addAll(graphics, table, BrandCount);
    // The address of the single name lets it pass as a table of one entry.
    addAll(graphics, &GraphicsChipImageFamily9, 1);
    for (auto table : {SubsystemImagesDefault, SubsystemImagesFamily7, SubsystemImagesFamily8})
        addAll(subsystem, table, BrandCount);
    addAll(subsystem, &SubsystemImageFamily9, 1);
    // Adding or removing a distinct image name changes these counts, so they must be updated
    // together with the tables.
    EXPECT_EQ(app.size(), 61u);
    EXPECT_EQ(graphics.size(), 11u);
    EXPECT_EQ(subsystem.size(), 9u);
    std::set<std::string> all(app);
    all.insert(graphics.begin(), graphics.end());
    all.insert(subsystem.begin(), subsystem.end());
    all.insert(FixedApplicationImageName);
    for (const char* name : SettingsImageCandidates) all.insert(name);
    // A name used by two kinds would be stored once in the union and make it smaller than the sum.
    EXPECT_EQ(all.size(), 61u + 11u + 9u + 1u + SettingsCandidateCount);  // no name serves two kinds
    for (const std::string& name : all) {
        EXPECT_EQ(name.find_first_of("/\\:"), std::string::npos) << name;
        // Seven characters plus ".bin" make 11.
        EXPECT_EQ(name.size(), 11u) << name;
        EXPECT_EQ(name.substr(7), ".bin") << name;
    }
}

TEST(FirmwareCatalogue, SettingsCandidatesAndFixedName) {
    for (int i = 0; i < SettingsCandidateCount; ++i) {
        char expected[16];
        // For i = 0 this gives "3861201.bin". The two-digit number keeps the name at the 11
        // characters that the test above requires.
        std::snprintf(expected, sizeof expected, "38612%02d.bin", i + 1);
        EXPECT_STREQ(SettingsImageCandidates[i], expected);
    }
    EXPECT_STREQ(FixedApplicationImageName, "5208476.bin");
}

}  // namespace
}  // namespace FirmwareCatalogue
