// The simulator's sample images carry the names the utility's own catalogue
// looks for, for every profile and language, and content /F sends.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "catalogue/keyboard_languages.h"
#include "sample_images.h"

namespace {

// The name goes to the simulator and the family to the catalogue, so the image names compared
// below are worked out separately on each side.
struct Profile {
    const char* name;
    std::uint8_t family;  // as the utility derives it from the profile's answers
};

// Walks every profile with every spelling of every language and rebuilds the expected list from
// the catalogue. The lists are compared element by element, so order counts too: app, settings,
// then graphics and subsystem where the family has them.
TEST(SampleImages, NamedAsTheCatalogueNamesThem) {
    const Profile profiles[] = {{"default", 3}, {"family7", 7}, {"family8", 8}, {"family9", 9}};
    // By the names comflash --language takes: each code, and its English name.
    std::vector<std::pair<const char*, std::uint8_t>> languages;
    // Each language enters twice with the same index, so its code and its name must lead to the
    // same images.
    for (const FirmwareCatalogue::KeyboardLanguage& language : FirmwareCatalogue::KeyboardLanguages) {
        languages.emplace_back(language.code, language.index);
        languages.emplace_back(language.name, language.index);
    }
    for (const Profile& profile : profiles) {
        for (const auto& [languageName, languageIndex] : languages) {
            std::string error;
            const auto images = sim::SampleImagesFor(profile.name, languageName, error);
            const std::string app = FirmwareCatalogue::ApplicationImage(profile.family, 2, languageIndex);
            // No application image for this family and language means the simulator must return
            // nothing and fill in the error.
            if (app.empty()) {
                EXPECT_TRUE(images.empty()) << profile.name << " " << languageName;
                EXPECT_FALSE(error.empty());
                continue;
            }
            std::vector<std::string> expected = {"app " + app, std::string("settings ") + SettingsImageCandidates[0]};
            const std::string graphics = FirmwareCatalogue::GraphicsChipImage(profile.family, 2);
            const std::string subsystem = FirmwareCatalogue::SubsystemImage(profile.family, 2);
            // An empty name from the catalogue means no such image for the family, so no entry may
            // turn up for it.
            if (!graphics.empty()) expected.push_back("graphics " + graphics);
            if (!subsystem.empty()) expected.push_back("subsystem " + subsystem);
            std::vector<std::string> got;
            for (const auto& image : images) got.push_back(image.kind + " " + image.name);
            EXPECT_EQ(got, expected) << profile.name << " " << languageName << " " << error;
        }
    }
    std::string error;
    const auto old = sim::SampleImagesFor("old125", "english", error);
    // ASSERT, because old[0] is read next and must exist.
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0].name, FixedApplicationImageName);
    EXPECT_TRUE(sim::SampleImagesFor("silent", "english", error).empty());
    EXPECT_TRUE(sim::SampleImagesFor("default", "klingon", error).empty());
}

TEST(SampleImages, AnUnknownLanguageNamesTheOnesTaken) {
    // "FR" and "fr_FR" pin the match as exact and case-sensitive, and the empty string must be
    // refused rather than fall back to a default.
    for (const char* unknown : {"klingon", "FR", "fr_FR", ""}) {
        std::string error;
        EXPECT_TRUE(sim::SampleImagesFor("default", unknown, error).empty()) << unknown;
        // rfind from position 0 compares the beginning only: for "FR" the text must start with
        // "unknown language: FR (".
        EXPECT_EQ(error.rfind(std::string("unknown language: ") + unknown + " (", 0), 0u) << error;
        for (const FirmwareCatalogue::KeyboardLanguage& language : FirmwareCatalogue::KeyboardLanguages)
            EXPECT_NE(error.find(language.code), std::string::npos) << unknown << ": " << error;
    }
}

TEST(SampleImages, ApplicationVersionAboveTheProfiles) {
    char pattern[] = "/tmp/comflash-samples.XXXXXX";
    // mkdtemp writes the final name over the X's, so the pattern is a writable array and is copied
    // only afterwards.
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string directory = pattern;
    std::string error;
    const auto images = sim::SampleImagesFor("default", "english", error);
    ASSERT_TRUE(sim::WriteSampleImages(directory, images, "default", error)) << error;
    for (const auto& image : images) {
        std::ifstream file(directory + "/" + image.name, std::ios::binary);
        // The extra parentheses around the first iterator keep this from being parsed as a
        // function declaration.
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_EQ(bytes.size(), image.size) << image.name;
        // The version sits in the three bytes from offset 12. The expected string gets an explicit
        // length because its last byte is zero and would otherwise end it early.
        if (image.kind == "app") {
            // The default appliance runs 2.0.7: 2.1.0 is no "no update required".
            EXPECT_EQ(bytes.substr(12, 3), std::string("\x02\x01\x00", 3));
        }
        // rmdir removes only an empty directory, so each image goes first.
        std::remove((directory + "/" + image.name).c_str());
    }
    rmdir(directory.c_str());
}

}  // namespace
