// A run's surroundings: the locale and port environment of a test, its
// working folder, and comflash-sim with the sample images it expects.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"
#include "qt/environment_guard.h"

namespace qttest {

// Runs the test in `directory` (images and logs are found by bare name).
class WorkingDirectory {
public:
    explicit WorkingDirectory(const std::string& directory) {
        char here[4096];
        if (getcwd(here, sizeof here) != nullptr) old_ = here;
        ok_ = chdir(directory.c_str()) == 0;
    }
    ~WorkingDirectory() {
        if (!old_.empty() && chdir(old_.c_str()) != 0) old_.clear();
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;
    bool Ok() const { return ok_; }

private:
    std::string old_;
    bool ok_ = false;
};

// The simulator's default product: family 3, brand 2, English (index 0).
struct SampleImages {
    std::string app, settings, graphics, subsystem;
};

inline SampleImages SampleImageNames() {
    return {FirmwareCatalogue::ApplicationImage(3, 2, 0), SettingsImageCandidates[0],
            FirmwareCatalogue::GraphicsChipImage(3, 2), FirmwareCatalogue::SubsystemImage(3, 2)};
}

// A scratch folder with images of `blocks` blocks (0: none of that kind) and
// the simulator expecting them; the window's COM 1 is the simulator's pty.
class SimulatedAppliance {
public:
    struct Blocks {
        int app = 4, settings = 0, graphics = 0, subsystem = 0;
    };

    bool Start(Blocks blocks, std::vector<std::string> simArgs = {}, int idleExitSeconds = 60) {
        const SampleImages names = SampleImageNames();
        const std::pair<const char*, std::pair<std::string, int>> kinds[] = {
            {"app", {names.app, blocks.app}},
            {"settings", {names.settings, blocks.settings}},
            {"graphics", {names.graphics, blocks.graphics}},
            {"subsystem", {names.subsystem, blocks.subsystem}},
        };
        unsigned seed = 1;
        for (const auto& [kind, file] : kinds) {
            if (file.second <= 0 || file.first.empty()) continue;
            const auto bytes = faults::MakeImage(static_cast<std::size_t>(file.second) * 128, seed++);
            if (!faults::WriteFile(directory / file.first, bytes)) return false;
            simArgs.insert(simArgs.end(), {"--expect", std::string(kind) + "=" + (directory / file.first)});
        }
        if (!sim.Start(COMFLASH_SIM_PATH, simArgs, directory.Path(), idleExitSeconds)) return false;
        env.Set("COMFLASH_COM1", sim.Pty().c_str());
        return true;
    }
    // The report once the simulator has ended (by itself or stopped).
    std::string Finish(int waitMs = 60000) {
        sim.Finish(waitMs);
        return sim.Report();
    }

    faults::ScratchDirectory directory;
    faults::SimSession sim;
    EnvironmentGuard env;
};

}  // namespace qttest
