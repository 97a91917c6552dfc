/*
 * Holds the image names that FirmwareCatalogue's lookups pick by family, brand and language, and
 * the settings names the download run tries one after another. The lookups choose a table by
 * family, with the default tables serving every family except 7, 8 and 9, and return the entry as
 * a std::string. An entry without an image must therefore be "" and not a null pointer, and a row
 * left short would shift every later brand's names. The included headers declare these constants
 * extern, which lets other source files link to them.
 */
#include "catalogue/catalogue_tables.h"

#include "catalogue/firmware_catalogue.h"

namespace FirmwareCatalogue {

// Columns: English, French, German, Danish, Dutch, Spanish, Italian, Japanese, Portuguese.
const char* const AppImagesDefault[BrandCount * LanguageCount] = {
    // 0 QZ
    "5208501.bin", "5208502.bin", "5208503.bin", "", "5208504.bin", "5208505.bin", "5208506.bin", "5208507.bin", "",
    // 1 Tarn
    "", "", "", "", "", "", "", "", "",
    // 2 Morvale
    "5208508.bin", "5208509.bin", "5208510.bin", "5208511.bin", "5208512.bin", "5208513.bin", "5208514.bin", "5208515.bin", "5208516.bin",
    // 3 Olvi
    "", "", "", "", "", "", "", "", "",
    // 4 KRZ
    "5208517.bin", "5208518.bin", "5208519.bin", "5208520.bin", "5208521.bin", "5208522.bin", "5208523.bin", "5208524.bin", "5208525.bin",
    // 5 Vettrick
    "", "", "", "", "", "", "", "", "",
    // 6 PLW
    "5208526.bin", "5208527.bin", "5208528.bin", "", "", "5208529.bin", "5208530.bin", "5208531.bin", "",
    // 7 Holdover0
    "", "", "", "", "", "", "", "", "",
    // 8 Holdover1
    "", "", "", "", "", "", "", "", "",
    // 9 Grenlowe
    "5208532.bin", "", "", "", "", "", "", "", "",
};

// Matches the default table except that Olvi gains a row and KRZ loses its own. An empty slot here
// does not fall back to the default table, so a renamed shared image has to be changed in both.
const char* const AppImagesFamily7[BrandCount * LanguageCount] = {
    // 0 QZ
    "5208501.bin", "5208502.bin", "5208503.bin", "", "5208504.bin", "5208505.bin", "5208506.bin", "5208507.bin", "",
    // 1 Tarn
    "", "", "", "", "", "", "", "", "",
    // 2 Morvale
    "5208508.bin", "5208509.bin", "5208510.bin", "5208511.bin", "5208512.bin", "5208513.bin", "5208514.bin", "5208515.bin", "5208516.bin",
    // 3 Olvi
    "5208533.bin", "5208534.bin", "5208535.bin", "", "", "5208536.bin", "", "", "",
    // 4 KRZ
    "", "", "", "", "", "", "", "", "",
    // 5 Vettrick
    "", "", "", "", "", "", "", "", "",
    // 6 PLW
    "5208526.bin", "5208527.bin", "5208528.bin", "", "", "5208529.bin", "5208530.bin", "5208531.bin", "",
    // 7 Holdover0
    "", "", "", "", "", "", "", "", "",
    // 8 Holdover1
    "", "", "", "", "", "", "", "", "",
    // 9 Grenlowe
    "5208532.bin", "", "", "", "", "", "", "", "",
};

// Olvi in Spanish is slot 3 * 9 + 5 = 32, which gives 5208548.bin.
const char* const AppImagesFamily8[BrandCount * LanguageCount] = {
    // 0 QZ
    "", "", "", "", "", "", "", "", "",
    // 1 Tarn
    "", "", "", "", "", "", "", "", "",
    // 2 Morvale
    "5208537.bin", "5208538.bin", "5208539.bin", "5208540.bin", "", "5208541.bin", "5208542.bin", "5208543.bin", "",
    // 3 Olvi
    "5208544.bin", "5208545.bin", "5208546.bin", "5208547.bin", "", "5208548.bin", "5208549.bin", "5208550.bin", "",
    // 4 KRZ
    "5208551.bin", "5208552.bin", "5208553.bin", "5208554.bin", "", "5208555.bin", "5208556.bin", "5208557.bin", "",
    // 5 Vettrick
    "", "", "", "", "", "", "", "", "",
    // 6 PLW
    "", "", "", "", "", "", "", "", "",
    // 7 Holdover0
    "", "", "", "", "", "", "", "", "",
    // 8 Holdover1
    "", "", "", "", "", "", "", "", "",
    // 9 Grenlowe
    "", "", "", "", "", "", "", "", "",
};

// Indexed by language alone: every brand from 0 to 9 gets the same image.
const char* const AppImagesFamily9[LanguageCount] = {
    "5208558.bin", "5208559.bin", "5208560.bin", "", "", "5208561.bin", "", "", "",
};

// Columns: QZ, Tarn, Morvale, Olvi, KRZ, Vettrick, PLW, Holdover0, Holdover1, Grenlowe.
const char* const GraphicsChipImagesDefault[BrandCount] = {
    "4301101.bin", "", "4301102.bin", "", "4301103.bin", "", "4301104.bin", "", "", "4301105.bin",
};
// Grenlowe shares Morvale's image here, unlike in the default table.
const char* const GraphicsChipImagesFamily7[BrandCount] = {
    "4301106.bin", "", "4301107.bin", "4301108.bin", "", "", "4301109.bin", "", "", "4301107.bin",
};
// One image serves all three brands that have an application row for family 8.
const char* const GraphicsChipImagesFamily8[BrandCount] = {
    "", "", "4301110.bin", "4301110.bin", "4301110.bin", "", "", "", "", "",
};
// A brand above 9 is turned away before this name is reached and yields the text "null".
const char* const GraphicsChipImageFamily9 = "4301111.bin";

const char* const SubsystemImagesDefault[BrandCount] = {
    "4402201.bin", "", "4402202.bin", "", "4402203.bin", "", "4402204.bin", "", "", "4402205.bin",
};
// Repeats the default names except for Olvi and KRZ, as the family 7 application table does.
const char* const SubsystemImagesFamily7[BrandCount] = {
    "4402201.bin", "", "4402202.bin", "4402206.bin", "", "", "4402204.bin", "", "", "4402205.bin",
};
// Olvi has a graphics image for this family but no subsystem image, so its empty name is reported
// as skipped, not as a failed load.
const char* const SubsystemImagesFamily8[BrandCount] = {
    "", "", "4402207.bin", "", "4402208.bin", "", "", "", "", "",
};
const char* const SubsystemImageFamily9 = "4402209.bin";

}  // namespace FirmwareCatalogue

// Order is priority: LoadSettingsStep sends the first name that loads and tries no later one. If
// only the third and seventh load, 3861203.bin is sent. Neither family nor brand plays a part in
// the choice.
const char* const SettingsImageCandidates[SettingsCandidateCount] = {
    "3861201.bin", "3861202.bin", "3861203.bin", "3861204.bin", "3861205.bin", "3861206.bin",
    "3861207.bin", "3861208.bin", "3861209.bin", "3861210.bin", "3861211.bin", "3861212.bin",
    "3861213.bin", "3861214.bin", "3861215.bin", "3861216.bin",
};
