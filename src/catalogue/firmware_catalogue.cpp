#include "catalogue/firmware_catalogue.h"

#include "catalogue/catalogue_tables.h"

namespace FirmwareCatalogue {

namespace {

constexpr std::uint8_t LastBrand = BrandCount - 1;

// The per-brand table of one image kind for a family other than 9.
const char* const* ByBrand(std::uint8_t family, const char* const* family8, const char* const* family7,
                           const char* const* fallback) {
    if (family == 8) return family8;
    if (family == 7) return family7;
    return fallback;
}

}  // namespace

std::string ApplicationImage(std::uint8_t family, std::uint8_t brand, std::uint8_t language) {
    if (brand > LastBrand) return {};
    // The language comes from the window's radio buttons (0..8); anything
    // larger would index into the next brand's row, so it finds no image.
    if (language >= LanguageCount) return {};
    if (family == 9) return AppImagesFamily9[language];
    const int slot = brand * LanguageCount + language;
    if (family == 8) return AppImagesFamily8[slot];
    if (family == 7) return AppImagesFamily7[slot];
    return AppImagesDefault[slot];
}

std::string GraphicsChipImage(std::uint8_t family, std::uint8_t brand) {
    if (brand > LastBrand) return "null";
    if (family == 9) return GraphicsChipImageFamily9;
    return ByBrand(family, GraphicsChipImagesFamily8, GraphicsChipImagesFamily7, GraphicsChipImagesDefault)[brand];
}

std::string SubsystemImage(std::uint8_t family, std::uint8_t brand) {
    if (brand > LastBrand) return "null";
    if (family == 9) return SubsystemImageFamily9;
    return ByBrand(family, SubsystemImagesFamily8, SubsystemImagesFamily7, SubsystemImagesDefault)[brand];
}

}  // namespace FirmwareCatalogue
