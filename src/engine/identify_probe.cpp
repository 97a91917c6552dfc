#include "engine/identify_probe.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "engine/sha256.h"
#include "engine/silent_host.h"
#include "engine/update_run.h"
#include "platform/port_factory.h"

namespace {

// The run without a window: nobody watches what it would show.
class ProbeRun final : private SilentHost, public UpdateRun {
public:
    ProbeRun(std::unique_ptr<platform::CommDevice> device, const std::atomic<bool>* stop)
        : UpdateRun(static_cast<RunHost&>(*this), device ? std::move(device) : platform::CreateComPortDevice()),
          stop_(stop) {}
    ~ProbeRun() { StopDownloadThread(); }

    // Every wait of identification goes through the tick: a stop set
    // meanwhile ends the probe within one.
    void Tick() override {
        if (stop_ != nullptr && stop_->load()) HaltForGood();
        UpdateRun::Tick();
    }

private:
    const std::atomic<bool>* stop_;
};

void Plan(PlannedImage& image, const char* name, std::vector<std::uint8_t>& buffer) {
    std::snprintf(image.name, sizeof image.name, "%s", name);
    unsigned length = 0;
    image.loadable = LoadImageFile(name, buffer.data(), ImageBufferSize, length, &image.problem);
    if (!image.loadable) return;
    image.size = length;
    engine_hash::Sha256::HexOf(buffer.data(), length, image.sha256);
}

bool HoldsVersion(const std::vector<std::uint8_t>& image, unsigned size, const std::uint8_t* version) {
    return size >= 15 && image[12] == version[0] && image[13] == version[1] && image[14] == version[2];
}

}  // namespace

int ProbeStatus(const IdentityRecord& identity, bool portNotOpened) {
    if (portNotOpened) return PortOpenFailed;
    if (!identity.answered) return NoProduct;
    // The brand counts where a run judges it, with the product reply; but as
    // reported in the end, so a version reply that came later counts too.
    if (identity.family == 0xFF || (identity.productReplySeen && identity.oemId > 9)) return InvalidProduct;
    return 0;
}

RunRecord ProbeAppliance(int comPort, const char* namedDevice, std::uint8_t languageIndex,
                         const CommandLineOptions& options, RunReport* report, const std::atomic<bool>* stop) {
    // The run holds a whole image buffer: not on the stack.
    auto run =
        std::make_unique<ProbeRun>(namedDevice != nullptr ? platform::CreatePortDevice(namedDevice) : nullptr, stop);
    if (namedDevice != nullptr) run->LineDevice = namedDevice;
    run->Options = options;
    run->Options.ManufacturingMode = 0;
    run->IdentifyOnly = true;
    run->Report = report;
    run->ComPort = comPort;
    run->LanguageIndex = languageIndex;
    run->BeginRun();
    run->DownloadThread();
    run->Trace.Close();
    return run->Record;
}

void PlanImages(const IdentityRecord& identity, ImagePlan& plan) {
    plan = ImagePlan{};
    std::vector<std::uint8_t> buffer(ImageBufferSize);
    PlannedImage& app = plan.images[static_cast<int>(ImageKind::Application)];
    if (identity.appImage[0] != '\0') {
        Plan(app, identity.appImage, buffer);
        app.holdsRunningVersion = app.loadable && HoldsVersion(buffer, app.size, identity.appVersion);
        plan.manufacturingSkips = app.holdsRunningVersion;
    }
    // Settings: the first candidate that loads, as the run takes it; else the
    // first that exists but cannot be loaded, else the first name.
    PlannedImage& settings = plan.images[static_cast<int>(ImageKind::Settings)];
    PlannedImage firstProblem;
    for (const char* name : SettingsImageCandidates) {
        PlannedImage candidate;
        Plan(candidate, name, buffer);
        if (candidate.loadable) {
            settings = candidate;
            break;
        }
        if (candidate.problem != ImageProblem::NoSuchFile && firstProblem.name[0] == '\0') firstProblem = candidate;
        if (settings.name[0] == '\0') settings = candidate;
    }
    if (!settings.loadable && firstProblem.name[0] != '\0') settings = firstProblem;
    if (identity.oemId > 9) return;  // no brand: the catalogue names no further image
    const std::string graphics = FirmwareCatalogue::GraphicsChipImage(identity.family, identity.oemId);
    if (!graphics.empty()) Plan(plan.images[static_cast<int>(ImageKind::GraphicsChip)], graphics.c_str(), buffer);
    const std::string subsystem = FirmwareCatalogue::SubsystemImage(identity.family, identity.oemId);
    if (!subsystem.empty()) Plan(plan.images[static_cast<int>(ImageKind::Subsystem)], subsystem.c_str(), buffer);
}
