#include "sample_images.h"
#include "sim_platform.h"


#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <array>
#include <map>

#include "catalogue/keyboard_languages.h"

namespace sim {
namespace {

constexpr int kLanguageCount = FirmwareCatalogue::LanguageCount;

// Application image labels per brand, one per language (0: none); the
// product line's catalogue as an update reads it.
using Row = std::array<int, kLanguageCount>;
const std::map<int, Row> kAppDefault = {
    {0, {1, 2, 3, 0, 4, 5, 6, 7, 0}},       {2, {8, 9, 10, 11, 12, 13, 14, 15, 16}},
    {4, {17, 18, 19, 20, 21, 22, 23, 24, 25}}, {6, {26, 27, 28, 0, 0, 29, 30, 31, 0}},
    {9, {32, 0, 0, 0, 0, 0, 0, 0, 0}},
};
const std::map<int, Row> kAppFamily7 = {
    {0, kAppDefault.at(0)}, {2, kAppDefault.at(2)}, {3, {33, 34, 35, 0, 0, 36, 0, 0, 0}},
    {6, kAppDefault.at(6)}, {9, kAppDefault.at(9)},
};
const std::map<int, Row> kAppFamily8 = {
    {2, {37, 38, 39, 40, 0, 41, 42, 43, 0}},
    {3, {44, 45, 46, 47, 0, 48, 49, 50, 0}},
    {4, {51, 52, 53, 54, 0, 55, 56, 57, 0}},
};
const Row kAppFamily9 = {58, 59, 60, 0, 0, 61, 0, 0, 0};
const std::map<int, int> kGraphicsDefault = {{0, 1}, {2, 2}, {4, 3}, {6, 4}, {9, 5}};
const std::map<int, int> kGraphicsFamily7 = {{0, 6}, {2, 7}, {3, 8}, {6, 9}, {9, 7}};
const std::map<int, int> kGraphicsFamily8 = {{2, 10}, {3, 10}, {4, 10}};
const std::map<int, int> kSubsystemDefault = {{0, 1}, {2, 2}, {4, 3}, {6, 4}, {9, 5}};
const std::map<int, int> kSubsystemFamily7 = {{0, 1}, {2, 2}, {3, 6}, {6, 4}, {9, 5}};
const std::map<int, int> kSubsystemFamily8 = {{2, 7}, {4, 8}};

constexpr std::size_t kAppSize = 389120;  // the utility's whole image buffer
constexpr std::size_t kSettingsSize = 8192;
constexpr std::size_t kGraphicsSize = 65536;
constexpr std::size_t kSubsystemSize = 20480;
constexpr int kBrand = 2;  // every profile but old125 reports brand 2

std::string Label(const char* prefix, int n) {
    char name[32];
    std::snprintf(name, sizeof name, "%s%02d.bin", prefix, n);
    return name;
}

int Lookup(const std::map<int, int>& table, int brand) {
    const auto found = table.find(brand);
    return found == table.end() ? 0 : found->second;
}

int AppLabel(const std::map<int, Row>& table, int brand, int language) {
    const auto found = table.find(brand);
    return found == table.end() ? 0 : found->second[language];
}

// The application version the profile's appliance reports.
void ProfileVersion(const std::string& profile, std::uint8_t (&version)[3]) {
    const bool old = profile == "old125";
    version[0] = old ? 1 : 2;
    version[1] = old ? 2 : 0;
    version[2] = old ? 5 : 7;
}

}  // namespace

std::string UnknownLanguage(const std::string& language) {
    return "unknown language: " + language + " (one of " + FirmwareCatalogue::KeyboardLanguageCodeList() + ")";
}

std::vector<SampleImage> SampleImagesFor(const std::string& profile, const std::string& language,
                                         std::string& error) {
    const FirmwareCatalogue::KeyboardLanguage* named = FirmwareCatalogue::FindKeyboardLanguage(language.c_str());
    if (named == nullptr) {
        error = UnknownLanguage(language);
        return {};
    }
    const int lang = named->index;
    std::vector<SampleImage> images;
    if (profile == "old125") {
        // No brand reported: the fixed application image and a settings image.
        return {{"app", "5208476.bin", kAppSize}, {"settings", Label("38612", 1), kSettingsSize}};
    }
    int app = 0;
    int graphics = 0;
    int subsystem = 0;
    if (profile == "default") {
        app = AppLabel(kAppDefault, kBrand, lang);
        graphics = Lookup(kGraphicsDefault, kBrand);
        subsystem = Lookup(kSubsystemDefault, kBrand);
    } else if (profile == "family7") {
        app = AppLabel(kAppFamily7, kBrand, lang);
        graphics = Lookup(kGraphicsFamily7, kBrand);
        subsystem = Lookup(kSubsystemFamily7, kBrand);
    } else if (profile == "family8") {
        app = AppLabel(kAppFamily8, kBrand, lang);
        graphics = Lookup(kGraphicsFamily8, kBrand);
        subsystem = Lookup(kSubsystemFamily8, kBrand);
    } else if (profile == "family9") {
        app = kAppFamily9[lang];
        graphics = 11;
        subsystem = 9;
    } else {
        error = "no images for the profile " + profile;
        return {};
    }
    if (app == 0) {
        error = "no application image for " + profile + ", " + language;
        return {};
    }
    images.push_back({"app", Label("52085", app), kAppSize});
    images.push_back({"settings", Label("38612", 1), kSettingsSize});
    if (graphics != 0) images.push_back({"graphics", Label("43011", graphics), kGraphicsSize});
    if (subsystem != 0) images.push_back({"subsystem", Label("44022", subsystem), kSubsystemSize});
    return images;
}

bool WriteSampleImages(const std::string& directory, const std::vector<SampleImage>& images,
                       const std::string& profile, std::string& error) {
    if (const int problem = MakeDirectory(directory); problem != 0 && problem != EEXIST) {
        error = "cannot create " + directory + ": " + std::strerror(problem);
        return false;
    }
    std::uint64_t state = 0x9E3779B97F4A7C15ull;  // the same content on every call
    for (const SampleImage& image : images) {
        std::vector<unsigned char> bytes(image.size);
        for (unsigned char& byte : bytes) {
            state ^= state << 13;
            state ^= state >> 7;
            state ^= state << 17;
            byte = static_cast<unsigned char>(state >> 24);
        }
        if (image.kind == "app" && bytes.size() >= 15) {
            // Bytes 12..14 carry the version; one above the appliance's, so /F updates.
            std::uint8_t version[3];
            ProfileVersion(profile, version);
            bytes[12] = version[0];
            bytes[13] = static_cast<unsigned char>(version[1] + 1);
            bytes[14] = 0;
        }
        const std::string path = directory + "/" + image.name;
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            error = "cannot write " + path + ": " + std::strerror(errno);
            return false;
        }
        const bool whole = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
        if (std::fclose(file) != 0 || !whole) {
            error = "cannot write " + path + ": " + std::strerror(errno != 0 ? errno : EIO);
            return false;
        }
    }
    return true;
}

}  // namespace sim
