/*
 * Gives the fault tests a throwaway folder, firmware images to put in it and lookups into JSON
 * reports. MakeShortImages runs the simulator program in that folder and returns the paths of the
 * files it made, while MakeImage and WriteFile together produce an image without a simulator. The
 * report lookups parse the text afresh on each call through one tolerant parser, so a broken
 * report looks like one that lacks the field asked for. Failures come back as empty, false or
 * default values, which the caller has to check.
 */
#include "faults/fault_support.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include <nlohmann/json.hpp>

#include "catalogue/firmware_catalogue.h"

namespace faults {

ScratchDirectory::ScratchDirectory() {
#if defined(_WIN32)
    // A path that the Linux simulator reads as the same folder.
    std::string base = "/tmp/comflash-faults-XXXXXX";
#else
    std::string base = std::filesystem::temp_directory_path().string() + "/comflash-faults-XXXXXX";
#endif
    // mkdtemp writes the unique name over the six X's inside base, so it needs the writable
    // data(). On failure path_ stays empty, which the destructor takes as nothing to remove.
    if (mkdtemp(base.data()) != nullptr) path_ = base;
}

ScratchDirectory::~ScratchDirectory() {
    if (path_.empty()) return;
    // The error_code overloads keep a file system error from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    // A test may have made parts read-only; give them back before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::map<std::string, std::string> MakeShortImages(const std::string& simPath, const ScratchDirectory& directory) {
    support::ChildProcess make;
    std::map<std::string, std::string> files;
    if (!make.Start(simPath, {"--make-images", directory.Path()}, directory.Path(), {}, true)) return files;
    const std::map<std::string, long> sizes = {{"app", 30001}, {"settings", 4000}, {"graphics", 9000},
                                               {"subsystem", 2570}};
    std::string line;
    while (make.ReadLine(line, support::kStartWaitMs)) {
        std::istringstream words(line);
        std::string kind, name;
        words >> kind >> name;
        // An unknown kind or a failed cut drops the whole map, so a caller never gets a path to a
        // file left at its full length.
        if (sizes.count(kind) == 0 || truncate((directory / name).c_str(), sizes.at(kind)) != 0) return {};
        files[kind] = directory / name;
    }
    // The exit status is known only after the output has ended; a late or nonzero exit discards
    // the files already listed.
    if (!make.WaitExit(support::kStartWaitMs) || make.ExitStatus() != 0) return {};
    return files;
}

std::vector<std::string> AppImageNames(std::uint8_t family) {
    std::vector<std::string> names;
    for (std::uint8_t language = 0; language < 9; ++language) {
        const std::string name = FirmwareCatalogue::ApplicationImage(family, 2, language);
        // A language without a name is left out, so the list can be shorter than nine. Equal names
        // are not merged.
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

std::vector<unsigned char> MakeImage(std::size_t size, unsigned seed) {
    // The generator's sequence is fixed by the C++ standard, so the same size and seed give the
    // same bytes on any platform.
    std::mt19937 random(seed);
    std::vector<unsigned char> bytes(size);
    for (auto& byte : bytes) byte = static_cast<unsigned char>(random());
    // A smaller image has no byte 14 to write. That byte takes the low eight bits of the seed: 5
    // gives 0x05, and so does 261.
    if (size >= 15) {
        bytes[12] = 0xEE;
        bytes[13] = 0xEE;
        bytes[14] = static_cast<unsigned char>(seed);
    }
    return bytes;
}

bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

namespace {

// A report (or one of its objects) that does not parse reads as an empty object.
nlohmann::json Parse(const std::string& json) {
    nlohmann::json parsed = nlohmann::json::parse(json, nullptr, false);
    return parsed.is_object() ? parsed : nlohmann::json::object();
}

}  // namespace

long ReportNumber(const std::string& json, const std::string& key, long missing) {
    const nlohmann::json parsed = Parse(json);
    const auto at = parsed.find(key);
    // A value of another type, such as "12" in quotes, counts as missing. A fraction is dropped:
    // 2.9 reads as 2.
    return at != parsed.end() && at->is_number() ? at->get<long>() : missing;
}

std::string ReportString(const std::string& json, const std::string& key) {
    const nlohmann::json parsed = Parse(json);
    const auto at = parsed.find(key);
    return at != parsed.end() && at->is_string() ? at->get<std::string>() : "";
}

bool ReportFlag(const std::string& json, const std::string& key) {
    const nlohmann::json parsed = Parse(json);
    const auto at = parsed.find(key);
    return at != parsed.end() && at->is_boolean() && at->get<bool>();
}

std::string ReportImage(const std::string& json, const std::string& kind) {
    const nlohmann::json parsed = Parse(json);
    const auto images = parsed.find("images");
    if (images == parsed.end() || !images->is_array()) return "";
    // The first match wins. Its text is a JSON object again, so it can be passed to ReportNumber,
    // ReportString or ReportFlag.
    for (const auto& image : *images)
        if (image.is_object() && image.value("kind", "") == kind) return image.dump();
    return "";
}

std::optional<std::vector<std::string>> ReportRequests(const std::string& json) {
    const nlohmann::json parsed = Parse(json);
    const auto identification = parsed.find("identification");
    // No value means the list is absent or malformed; an empty vector means it is there but holds
    // no strings.
    if (identification == parsed.end() || !identification->is_object()) return std::nullopt;
    const auto requests = identification->find("requests");
    if (requests == identification->end() || !requests->is_array()) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& request : *requests)
        if (request.is_string()) out.push_back(request.get<std::string>());
    return out;
}

}  // namespace faults
