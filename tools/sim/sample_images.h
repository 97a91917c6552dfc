// Sample firmware images under the names an update against a profile asks for.
#pragma once

#include <string>
#include <vector>

namespace sim {

struct SampleImage {
    std::string kind;  // app, settings, graphics, subsystem
    std::string name;
    std::size_t size;
};

// The images an update against `profile` (default, family7, family8,
// family9, old125) with keyboard `language` (a code, en, fr, ..., or its
// English name, as comflash --language takes them) sends, in
// order; empty with a message in `error` for an unknown name or a
// combination that has no application image.
std::vector<SampleImage> SampleImagesFor(const std::string& profile, const std::string& language,
                                         std::string& error);

// "unknown language: xx (one of en, da, ...)".
std::string UnknownLanguage(const std::string& language);

// Writes them into `directory` (created when missing): random bytes, the
// application's bytes 12 to 14 a version above the profile's, so that /F
// sends it. False with a message in `error` when a file cannot be written.
bool WriteSampleImages(const std::string& directory, const std::vector<SampleImage>& images, const std::string& profile,
                       std::string& error);

}  // namespace sim
