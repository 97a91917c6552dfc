#include "app/survey.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <thread>
#include <tuple>

#include "app/station_start.h"
#include "app/stop_flag.h"
#include "engine/identify_report.h"
#include "engine/run_record_json.h"
#include "platform/console.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"
#include "station/station.h"
#include "ui/language_choice.h"

namespace {

// An update with /F would send images: identified, its application image
// loads and carries another version than the appliance runs.
bool UpdateWouldChange(const SurveyEntry& entry) {
    const PlannedImage& app = entry.plan.images[static_cast<int>(ImageKind::Application)];
    return entry.status == 0 && app.loadable && !entry.plan.manufacturingSkips;
}

std::string FamilyText(std::uint8_t family) { return family == 0xFF ? "-" : std::to_string(family); }

}  // namespace

bool SurveyAsked(const StartOptions& start) {
    return start.options.action == LongOptions::Action::Identify &&
           (start.options.PortCount > 1 || start.options.TargetsPath != nullptr);
}

std::string SurveyTable(const std::vector<SurveyEntry>& entries) {
    // family, version -> appliances, would change
    std::map<std::tuple<int, std::string>, std::pair<int, int>> rows;
    int identified = 0;
    for (const SurveyEntry& entry : entries) {
        if (entry.status != 0) continue;
        ++identified;
        auto& row = rows[{entry.record.identity.family, ApplianceVersionText(entry.record.identity.appVersion)}];
        ++row.first;
        if (UpdateWouldChange(entry)) ++row.second;
    }
    std::string text = "FAMILY  VERSION     APPLIANCES  UPDATE WOULD CHANGE\n";
    char line[160];
    for (const auto& [key, counts] : rows) {
        std::snprintf(line, sizeof line, "%-7s %-11s %10d  %19d\n",
                      FamilyText(static_cast<std::uint8_t>(std::get<0>(key))).c_str(), std::get<1>(key).c_str(),
                      counts.first, counts.second);
        text += line;
    }
    for (const SurveyEntry& entry : entries) {
        if (entry.status == 0) continue;
        text += "not identified: " + entry.name + ": " + ProbeStatusText(entry.status) + "\n";
    }
    const int count = static_cast<int>(entries.size());
    std::snprintf(line, sizeof line, "comflash: survey of %d targets: %d identified, %d not\n", count, identified,
                  count - identified);
    text += line;
    return text;
}

int StartSurvey(const StartOptions& start) {
    // Each probe would write the one KovDbg.txt: a trace is for one port.
    if (start.switches.DebugTraceEnabled != 0) {
        platform::ShowProgramText("comflash: --identify of several targets keeps no debug trace: /D takes one "
                                  "--port; see comflash --help\n",
                                  true);
        return ExitUsage;
    }
    if (CheckPorts(start.options) != 0) return ExitUsage;
    std::vector<Target> targets;
    if (CollectTargets(start, targets) != 0) return ExitUsage;
    // A stop signal ends the survey as it ends one identification: 10, at once.
    FlaggedStopRequests stops(WM_STOP_REQUESTED, ExitRunNotFinished);
    platform::IgnoreWriteSignals();
    const std::uint8_t language = StartLanguageIndex(start.options.LanguageButton);
    std::vector<SurveyEntry> entries(targets.size());
    std::atomic<std::size_t> next{0};
    auto probe = [&] {
        // Each thread takes the next target until none is left or a stop came.
        for (std::size_t i = next++; i < targets.size() && !stops.Requested(); i = next++) {
            entries[i].record = ProbeAppliance(static_cast<int>(i) + 1, targets[i].port.c_str(), language,
                                               start.switches, nullptr, &stops.Stopped());
            entries[i].probed = !stops.Stopped();
        }
    };
    const std::size_t jobs = static_cast<std::size_t>(start.options.Jobs > 0 ? start.options.Jobs : DefaultStationJobs);
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < jobs && t < targets.size(); ++t) threads.emplace_back(probe);
    for (std::thread& thread : threads) thread.join();

    const char* reportPath = start.options.ReportPath;
    const bool recordOnOutput = reportPath != nullptr && std::strcmp(reportPath, "-") == 0;
    bool reported = true;
    for (std::size_t i = 0; i < targets.size(); ++i) {
        SurveyEntry& entry = entries[i];
        entry.name = targets[i].label.empty() ? targets[i].port : targets[i].label;
        entry.status = ProbeStatus(entry.record.identity, entry.record.portNotOpened);
        PlanImages(entry.record.identity, entry.plan);
        if (reportPath == nullptr || !entry.probed) continue;
        RunReportFacts facts;
        facts.identifyOnly = true;
        facts.comPort = static_cast<int>(i) + 1;
        facts.device = targets[i].port.c_str();
        facts.exitStatus = entry.status;
        facts.oemName = start.switches.OemName;
        facts.plan = &entry.plan;
        reported = WriteRunReport(reportPath, RunRecordJson(entry.record, facts)) && reported;
    }
    platform::ShowProgramText(SurveyTable(entries).c_str(), recordOnOutput);
    if (stops.Requested()) return ExitRunNotFinished;
    if (!reported) return ExitManufacturingLogFailed;
    for (const SurveyEntry& entry : entries)
        if (entry.status != 0) return ExitStationUnitFailed;
    return 0;
}
