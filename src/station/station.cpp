#include "station/station.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

#include "engine/run_outcome.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"
#include "station/station_display.h"
#include "station/station_unit.h"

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

class Station {
public:
    Station(const StationSetup& setup, bool terminal)
        : setup_(setup), terminal_(terminal), display_(terminal) {
        std::vector<const char*> named = setup.devices;
        for (std::size_t i = 0; i < named.size() && i < setup.unitNames.size(); ++i)
            if (setup.unitNames[i] != nullptr && *setup.unitNames[i] != '\0') named[i] = setup.unitNames[i];
        names_ = UnitNames(named);
        jobs_ = setup.jobs > 0 ? static_cast<std::size_t>(setup.jobs) : 1;
        // Each unit holds its image buffer: one is made when its turn comes.
        units_.reserve(setup.devices.size());
        counts_.skipped = setup.skipped;
        if (names_.size() > jobs_) display_.ShowCounts(&counts_);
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
        if (!stops.Requested()) StartWaiting();
        bool stopped = stops.Requested();
        while (!stopped && !AllCollected()) {
            if (events_.StopRequested()) {
                stopped = true;
                break;
            }
            Serve();
            StartWaiting();
            if (AllCollected()) break;
            // Woken by every change; the bound only refreshes the display.
            events_.Wait(std::chrono::milliseconds(1000));
        }
        stops.SetTarget(nullptr);
        if (stopped) StopAll();
        display_.Update(units_);
        const int status = stopped ? ExitRunNotFinished : (AllPassed() ? 0 : ExitStationUnitFailed);
        display_.Summary(units_, status);
        if (units_.size() < names_.size()) display_.NotStarted(names_.size() - units_.size());
        if (setup_.skipped > 0) display_.Skipped(setup_.skipped);
        return status;
    }

private:
    // On the stop request's thread: every unit stops sending now.
    class HaltAll final : public platform::StopHalt {
    public:
        explicit HaltAll(StationUnits& units) : units_(units) {}
        void HaltNow() override {
            for (auto& unit : units_) unit->HaltNow();
        }

    private:
        StationUnits& units_;
    };

    // Starts waiting units while fewer than jobs_ run.
    void StartWaiting() {
        StartTurns();
        counts_.waiting = names_.size() - units_.size();
    }

    void StartTurns() {
        while (units_.size() < names_.size() && Running() < jobs_) {
            const std::size_t i = units_.size();
            const StationUnit::Setup unit{setup_.devices[i],
                                          names_[i],
                                          static_cast<int>(i) + 1,
                                          setup_.language,
                                          terminal_,
                                          setup_.reportPath,
                                          setup_.requireAllImages,
                                          &setup_.labels,
                                          setup_.verify,
                                          setup_.verifyBound};
            units_.push_back(std::make_unique<StationUnit>(unit, setup_.switches, events_, imageLoadLock_));
            StationUnit& started = *units_.back();
            const RunStart result = started.Start();
            if (result == RunStart::Started) continue;
            // As a single run: one whose old log stays is not run at all; one
            // whose thread could not start ends at once, as left before its end.
            if (result == RunStart::LogNotRemoved) started.Refused();
            else started.Reap();
            display_.UnitEnded(started);
        }
    }

    std::size_t Running() const {
        std::size_t running = 0;
        for (const auto& unit : units_)
            if (!unit->Collected()) ++running;
        return running;
    }

    // Shows what came and collects every unit whose run has made its last
    // call and, with --verify, whose verify thread has ended; one still
    // verifying goes on by itself meanwhile.
    void Serve() {
        display_.Update(units_);
        for (auto& unit : units_) {
            if (unit->Collected() || !unit->View().closed || !unit->Collect()) continue;
            display_.Update(units_);
            display_.UnitEnded(*unit);
        }
        display_.Update(units_);
    }

    void StopAll() {
        // Every run is told first, so that no unit waits for another's end.
        for (auto& unit : units_)
            if (!unit->Collected()) unit->Halt();
        for (auto& unit : units_) {
            if (unit->Collected()) continue;
            unit->Reap();
            display_.UnitEnded(*unit);
        }
    }

    bool AllCollected() const {
        if (units_.size() < names_.size()) return false;
        for (const auto& unit : units_)
            if (!unit->Collected()) return false;
        return true;
    }

    bool AllPassed() const {
        for (const auto& unit : units_)
            if (unit->Outcome().exitStatus != 0) return false;
        return true;
    }

    const StationSetup& setup_;
    bool terminal_;
    std::vector<std::string> names_;  // every unit's, in order; units_ holds those started
    std::size_t jobs_ = 1;
    StationDisplay::Counts counts_;
    StationEvents events_;
    // Image files are opened without sharing: one unit reads at a time.
    std::mutex imageLoadLock_;
    StationDisplay display_;
    StationUnits units_;
    HaltAll halt_{units_};
};

}  // namespace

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

int RunStation(const StationSetup& setup) {
    Station station(setup, platform::StandardErrorIsTerminal());
    return station.Run();
}
