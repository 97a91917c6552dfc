#pragma once

// The constant image-name tables behind FirmwareCatalogue's lookups. The
// 10 x 9 tables are stored row by row: slot brand * LanguageCount + language.
// An empty name marks a slot without an image.
namespace FirmwareCatalogue {

constexpr int BrandCount = 10;
constexpr int LanguageCount = 9;

extern const char* const AppImagesDefault[BrandCount * LanguageCount];
extern const char* const AppImagesFamily7[BrandCount * LanguageCount];
extern const char* const AppImagesFamily8[BrandCount * LanguageCount];
extern const char* const AppImagesFamily9[LanguageCount];

extern const char* const GraphicsChipImagesDefault[BrandCount];
extern const char* const GraphicsChipImagesFamily7[BrandCount];
extern const char* const GraphicsChipImagesFamily8[BrandCount];
extern const char* const GraphicsChipImageFamily9;

extern const char* const SubsystemImagesDefault[BrandCount];
extern const char* const SubsystemImagesFamily7[BrandCount];
extern const char* const SubsystemImagesFamily8[BrandCount];
extern const char* const SubsystemImageFamily9;

}  // namespace FirmwareCatalogue
