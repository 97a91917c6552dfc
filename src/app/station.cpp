#include "app/station.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "app/error_lines.h"
#include "app/station_display.h"
#include "app/station_unit.h"
#include "engine/command_line_options.h"
#include "platform/comm_device.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/serial_ports.h"
#include "platform/stop_requests.h"
#include "platform/system_language.h"
#include "platform/window_messages.h"
#include "ui/update_dialog.h"

namespace {

bool AllDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Far below a file name's 255 bytes once "MfgLog-", "-64" and ".txt" are
// around it.
constexpr std::size_t MaxUnitName = 200;

// A name too long for a file name keeps its start and gets a hash of the
// whole device path, so that two long names differing only at their ends
// stay apart.
std::string Shortened(const std::string& name, const std::string& device) {
    if (name.size() <= MaxUnitName) return name;
    std::uint32_t hash = 2166136261u;  // FNV-1a
    for (unsigned char c : device) hash = (hash ^ c) * 16777619u;
    char suffix[10];
    std::snprintf(suffix, sizeof suffix, "-%08x", static_cast<unsigned>(hash));
    return name.substr(0, MaxUnitName - 9) + suffix;
}

int UsageError(const char* format, const char* first, const char* second = "") {
    char line[600];
    std::snprintf(line, sizeof line, format, first, second);
    platform::ShowProgramText(line, true);
    return ExitUsage;
}

// A command line a station cannot run: ExitUsage after saying why, else 0.
int CheckStation(const StartOptions& start, const CommandLineOptions& switches) {
    const LongOptions& options = start.options;
    if (switches.ManufacturingMode == 0)
        return UsageError("comflash: --port is given more than once (%s, ...): a station of several ports runs "
                          "with /F only; see comflash --help\n",
                          options.PortDevices[0]);
    for (int i = 0; i < options.PortCount; ++i) {
        if (!platform::CreatePortDevice(options.PortDevices[i]))
            return UsageError("comflash: --port=%s: the device name is too long; see comflash --help\n",
                              options.PortDevices[i]);
        for (int j = 0; j < i; ++j)
            if (platform::SameDevice(options.PortDevices[i], options.PortDevices[j]))
                return UsageError("comflash: --port=%s: the same device as --port=%s; see comflash --help\n",
                                  options.PortDevices[i], options.PortDevices[j]);
    }
    return 0;
}

std::uint8_t StationLanguage(const StartOptions& start) {
    const int button = start.options.LanguageButton != 0 ? start.options.LanguageButton
                                                         : SystemLanguageButton(platform::DefaultLanguageId());
    return LanguageIndexOfButton(button);
}

class Station {
public:
    Station(const StartOptions& start, bool terminal) : display_(terminal) {
        const LongOptions& options = start.options;
        std::vector<const char*> devices(options.PortDevices, options.PortDevices + options.PortCount);
        const std::vector<std::string> names = UnitNames(devices);
        const std::uint8_t language = StationLanguage(start);
        for (std::size_t i = 0; i < devices.size(); ++i) {
            const StationUnit::Setup setup{devices[i], names[i], static_cast<int>(i) + 1, language, terminal,
                                           options.ReportPath, options.RequireAllImages};
            units_.push_back(
                std::make_unique<StationUnit>(setup, start.RestCount(), start.Rest.data(), events_, imageLoadLock_));
        }
    }

    int Run() {
        // From here on a stop signal is Done answered Yes for every unit: the
        // request's own thread halts them all at once, whatever this thread
        // is doing (blocked on a standard error nobody reads, say); this
        // thread then reaps them and says so. One stuck beyond the bound
        // still ends, as stopped.
        platform::StopRequests::Setup setup;
        setup.exitIfStuck = ExitRunNotFinished;
        setup.halt = &halt_;
        setup.closeMessages = true;
        platform::StopRequests stops(WM_STOP_REQUESTED, setup);
        stops.SetTarget(&events_);
        if (!stops.Requested()) StartAll();
        bool stopped = false;
        while (!AllCollected()) {
            if (events_.StopRequested()) {
                stopped = true;
                break;
            }
            Serve();
            if (AllCollected()) break;
            // Woken by every change; the bound only refreshes the display.
            events_.Wait(std::chrono::milliseconds(1000));
        }
        stops.SetTarget(nullptr);
        if (stopped) StopAll();
        display_.Update(units_);
        const int status = stopped ? ExitRunNotFinished : (AllPassed() ? 0 : ExitStationUnitFailed);
        display_.Summary(units_, status);
        return status;
    }

private:
    // On the stop request's thread: every unit stops sending now.
    class HaltAll final : public platform::StopHalt {
    public:
        explicit HaltAll(StationUnits& units) : units_(units) {}
        void HaltNow() override {
            for (auto& unit : units_) unit->HaltForGood();
        }

    private:
        StationUnits& units_;
    };

    void StartAll() {
        for (auto& unit : units_) {
            const RunStart started = unit->Start();
            if (started == RunStart::Started) continue;
            // As a single run: one whose old log stays is not run at all; one
            // whose thread could not start ends at once, as left before its end.
            if (started == RunStart::LogNotRemoved) unit->Refused();
            else unit->Reap();
            display_.UnitEnded(*unit);
        }
    }

    // Shows what came and collects every unit whose run has made its last call.
    void Serve() {
        display_.Update(units_);
        for (auto& unit : units_)
            if (!unit->Outcome().collected && unit->View().closed) EndUnit(*unit, true);
        display_.Update(units_);
    }

    void EndUnit(StationUnit& unit, bool ended) {
        if (ended) unit.Collect();
        else unit.Reap();
        display_.Update(units_);
        display_.UnitEnded(unit);
    }

    void StopAll() {
        // Every run is told first, so that no unit waits for another's end.
        for (auto& unit : units_)
            if (!unit->Outcome().collected) unit->Halt();
        for (auto& unit : units_) {
            if (unit->Outcome().collected) continue;
            unit->Reap();
            display_.UnitEnded(*unit);
        }
    }

    bool AllCollected() const {
        for (const auto& unit : units_)
            if (!unit->Outcome().collected) return false;
        return true;
    }

    bool AllPassed() const {
        for (const auto& unit : units_)
            if (unit->Outcome().exitStatus != 0) return false;
        return true;
    }

    StationEvents events_;
    // Image files are opened without sharing: one unit reads at a time.
    std::mutex imageLoadLock_;
    StationDisplay display_;
    StationUnits units_;
    HaltAll halt_{units_};
};

}  // namespace

bool StationAsked(const StartOptions& start) {
    return start.options.action == LongOptions::Action::Run && start.options.PortCount > 1;
}

std::string UnitName(const char* device) {
    std::string path = device != nullptr ? device : "";
    if (path.rfind("\\\\.\\", 0) == 0) path.erase(0, 4);
    while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
    const std::size_t cut = path.find_last_of("/\\");
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    if (AllDigits(name) && cut != std::string::npos && cut > 0) {
        // /dev/pts/3: the number alone says little.
        const std::string parent = path.substr(0, cut);
        const std::size_t before = parent.find_last_of("/\\");
        name = (before == std::string::npos ? parent : parent.substr(before + 1)) + name;
    }
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != '_') c = '_';
    return name.empty() ? "port" : Shortened(name, device != nullptr ? device : "");
}

std::vector<std::string> UnitNames(const std::vector<const char*>& devices) {
    std::vector<std::string> names;
    for (const char* device : devices) {
        const std::string base = UnitName(device);
        std::string name = base;
        for (int n = 2;; ++n) {
            bool taken = false;
            for (const std::string& other : names) taken = taken || SameName(other, name);
            if (!taken) break;
            name = base + "-" + std::to_string(n);
        }
        names.push_back(name);
    }
    return names;
}

int RunStation(const StartOptions& start) {
    CommandLineOptions switches;
    platform::ParseCommandLine(start.RestCount(), start.Rest.data(), switches);
    if (CheckStation(start, switches) != 0) return ExitUsage;
    SetLogFaultPrinter(&PrintLogFault);
    Station station(start, platform::StandardErrorIsTerminal());
    return station.Run();
}
