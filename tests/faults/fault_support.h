// What the fault campaign needs around the utility: a scratch directory,
// image files and readers of the simulator's report.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/sim_session.h"

namespace faults {

using support::ChildProcess;
using support::kStartWaitMs;
using support::ReadFileText;

// A fresh directory under the system's temporary folder, removed with its content.
class ScratchDirectory {
public:
    ScratchDirectory();
    ~ScratchDirectory();
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;
    const std::string& Path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// comflash-sim as a child with its report in a scratch directory.
class SimSession : public support::SimSession {
public:
    using support::SimSession::Start;
    bool Start(const std::string& simPath, const std::vector<std::string>& args, const ScratchDirectory& directory,
               int idleExitSeconds = 60) {
        return support::SimSession::Start(simPath, args, directory.Path(), idleExitSeconds);
    }
};

// Every name of `family`'s application image for the simulator's brand, one
// a language: the language comes from the machine's locale, so each name
// gets the image.
std::vector<std::string> AppImageNames(std::uint8_t family);

// The images an update of the simulator's default profile asks for, made by
// `simPath` --make-images in `directory` and cut short so a run is quick
// (kind to path); the application keeps the version that makes /F send it.
// Empty when they could not be made.
std::map<std::string, std::string> MakeShortImages(const std::string& simPath, const ScratchDirectory& directory);

// Random bytes with 12..14 unlike any version the simulator reports, so a
// manufacturing run never skips the update.
std::vector<unsigned char> MakeImage(std::size_t size, unsigned seed);
bool WriteFile(const std::string& path, const std::vector<unsigned char>& bytes);

// Readers of the simulator's JSON report: a field of the report or of one of
// its image objects.
long ReportNumber(const std::string& json, const std::string& key, long missing = -1);
std::string ReportString(const std::string& json, const std::string& key);
bool ReportFlag(const std::string& json, const std::string& key);  // true only for a true boolean
// The JSON object of the image with this kind ("app", "settings", ...), or "".
std::string ReportImage(const std::string& json, const std::string& kind);
// The identification requests the appliance saw, or nothing when the report has none.
std::optional<std::vector<std::string>> ReportRequests(const std::string& json);

}  // namespace faults
