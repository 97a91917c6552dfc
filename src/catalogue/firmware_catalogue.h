#pragma once
#include <cstdint>
#include <string>

// The built-in image-name tables, keyed by product family, brand and language.
// An empty name means there is no image of that kind for the key.
namespace FirmwareCatalogue {

std::string ApplicationImage(std::uint8_t family, std::uint8_t brand, std::uint8_t language);
std::string GraphicsChipImage(std::uint8_t family, std::uint8_t brand);
std::string SubsystemImage(std::uint8_t family, std::uint8_t brand);

}  // namespace FirmwareCatalogue

constexpr int SettingsCandidateCount = 16;
extern const char* const SettingsImageCandidates[SettingsCandidateCount];
constexpr const char* FixedApplicationImageName = "5208476.bin";
