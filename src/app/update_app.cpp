#include "app/update_app.h"

#include "app/stop_flag.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "app/error_lines.h"
#include "app/stderr_report.h"
#include "app/survey.h"
#include "engine/identify_probe.h"
#include "engine/identify_report.h"
#include "engine/line_facts.h"
#include "engine/progress_printer.h"
#include "engine/run_record_json.h"
#include "engine/run_session.h"
#include "engine/verify_update.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/program_windows.h"
#include "platform/serial_ports.h"
#include "platform/stack_limit.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"
#include "ui/language_choice.h"
#include "ui/update_dialog.h"

namespace {

// The one --port device of a single run, nullptr for none.
const char* OnePortDevice(const StartOptions& start) {
    return start.options.PortCount == 1 ? start.options.PortDevice : nullptr;
}

// The device a run on COM `port` is on: the one --port named, else the one
// behind the COM port; "" for none.
std::string LineDeviceOf(const StartOptions& start, int port) {
    if (const char* named = OnePortDevice(start)) return named;
    char device[4096];
    return platform::ComPortDevice(port, device, sizeof device) ? device : "";
}

// The main window as the application runs it: one session. It notes that
// the run's end message arrived, so a run that never ended (left by the
// operator, or never started) cannot read as a pass.
class MainDialog final : public UpdateDialog {
public:
    MainDialog(platform::WindowFactory& windows, platform::StopRequests& stops, const StartOptions& start)
        : UpdateDialog(windows, OnePortDevice(start) != nullptr ? platform::CreatePortDevice(OnePortDevice(start)) : nullptr,
                       OnePortDevice(start), start.SelectedPort),
          Session(*this, SessionSetup{OnePortDevice(start) != nullptr ? OnePortDevice(start) : "",
                                      start.options.ReportPath, start.options.RequireAllImages,
                                      start.options.Verify, RecordLabels(start.options)}),
          stops_(stops) {}

    int OnInitDialog() override {
        // From the first message on, a stop signal reaches this window.
        stops_.SetTarget(GetWindow());
        // Asked to stop before the window was there: nothing is started.
        if (stops_.Requested()) {
            EndDialog(platform::IdCancel);
            return 1;
        }
        return UpdateDialog::OnInitDialog();
    }

    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        if (message == WM_RUN_ENDED) RunEndSeen = true;
        const long result = UpdateDialog::OnMessage(message, wparam, lparam);
        // Without the F switch the program goes on after a run: each run's
        // line is written once the run has been collected.
        if (message == WM_RUN_ENDED && Options.ManufacturingMode == 0 && DownloadInProgress.load() == 0) {
            Session.Collect(true);
            Session.Report(true);
        }
        return result;
    }

    RunSession Session;
    bool RunEndSeen = false;

private:
    platform::StopRequests& stops_;
};


// What a failed --verify is told on standard error.
void PrintVerifyFailed(const RunRecord& record) {
    char line[200];
    FormatVerifyFailed(record, "", line, sizeof line - 1);
    std::strcat(line, "\n");
    platform::ShowProgramText(line, true);
}

// The dialog lives on the main thread's stack whenever that stack leaves
// the window toolkit its room beside it. (Its run's image buffer is on the
// heap now, so the dialog is small and the stack holds it.)
bool StackHoldsDialog() {
    const std::size_t stack = platform::MainThreadStackSize();
    return stack >= sizeof(MainDialog) &&
           stack - sizeof(MainDialog) >= platform::WindowThreadStackNeed();
}

// Hands the window its switches and long options and runs it modally; the
// outcome of its last run.
RunOutcome RunMainWindow(UpdateApp& app, MainDialog& dialog, platform::StopRequests& stops, const StopFlag& stop,
                         const StartOptions& start, ProgressPrinter& printer) {
    app.MainWindow = &dialog;
    dialog.Options = start.switches;
    if (start.SelectedPort != 0) dialog.ComPort = start.SelectedPort;
    dialog.InitialLanguageButton = start.options.LanguageButton;
    dialog.Report = &printer;
    if (OnePortDevice(start) != nullptr) printer.NameDevicesAsComPort(&dialog.ComPort);
    dialog.DoModal();
    // A run the operator left may still be ending: its record is read once it has.
    dialog.StopDownloadThread();
    stops.SetTarget(nullptr);
    app.MainWindow = nullptr;
    // A manufacturing run posts its end and then closes the window itself;
    // without that message, or with the download still marked as running,
    // the operator left it before its end.
    if (dialog.RunRefusedForLog) {
        dialog.Session.Refuse();
    } else {
        dialog.Session.Collect(dialog.RunEndSeen);
        dialog.Session.Verify(VerifyBoundOf(), &stop.Stopped);
    }
    // The run's line: with the F switch its exit status; a window run the
    // operator left is written now, as it stands.
    dialog.Session.Report(dialog.Options.ManufacturingMode == 0);
    return dialog.Session.Last();
}

// Its own frame: the compiler reserves a function's locals on entry, so the
// dialog must not be a local of the function that decides where it lives.
[[gnu::noinline]] RunOutcome RunOnStack(UpdateApp& app, platform::WindowFactory& windows,
                                        platform::StopRequests& stops, const StopFlag& stop,
                                        const StartOptions& start, ProgressPrinter& printer) {
    MainDialog dialog(windows, stops, start);
    return RunMainWindow(app, dialog, stops, stop, start, printer);
}

ProgressPrinter::Steps StepsOf(const CommandLineOptions& switches) {
    if (switches.ManufacturingMode == 0) return ProgressPrinter::Steps::None;
    return platform::StandardErrorIsTerminal() ? ProgressPrinter::Steps::InPlace : ProgressPrinter::Steps::Lines;
}

StartOptions StartOf(int argc, const char* const* argv, const StartOptions* options) {
    if (options != nullptr) return *options;
    StartOptions start;
    start.Rest.assign(argv, argv + argc);
    start.Rest.push_back(nullptr);
    platform::ParseCommandLine(argc, argv, start.switches);
    return start;
}

}  // namespace

UpdateApp::UpdateApp(int argc, const char* const* argv, platform::WindowFactory& windows,
                     const StartOptions* options)
    : start_(StartOf(argc, argv, options)), windows_(windows) {}

bool UpdateApp::InitInstance() {
    StandardErrorSink sink;
    ProgressPrinter printer(sink, "", StepsOf(start_.switches), ManufacturingLogName);
    RunOutcome outcome;
    // A stop signal is Done answered Yes; one that comes before the window
    // is held until the window can take it.
    // A program that cannot carry one out in time (its window thread stuck)
    // still ends, as a run left before its end.
    StopFlag stop;
    platform::StopRequests::Setup stopSetup;
    stopSetup.exitIfStuck = ExitStatusFor(start_.switches.ManufacturingMode, 0, false);
    stopSetup.halt = &stop;
    platform::StopRequests stops(WM_STOP_REQUESTED, stopSetup);
    const int port = start_.SelectedPort != 0 ? start_.SelectedPort : 1;
    const std::string device = LineDeviceOf(start_, port);
    if (!device.empty()) PrintIfSystemConsole(port, device.c_str());
    if (StackHoldsDialog()) {
        outcome = RunOnStack(*this, windows_, stops, stop, start_, printer);
    } else {
        // A stack limit too small for it: the same object on the heap.
        auto dialog = std::make_unique<MainDialog>(windows_, stops, start_);
        outcome = RunMainWindow(*this, *dialog, stops, stop, start_, printer);
    }
    // The dialog is gone now; its destruction stopped a download thread that
    // still ran, so the printer is no longer written to.
    exitStatus_ = outcome.exitStatus;
    if (!outcome.refused) {
        const LatencySummary latency = RunLatency(outcome.record);
        if (RepliesLate(latency)) PrintLateReplies(LateRepliesAdvice(latency, outcome.record.adapter));
        // Replies that never came may have gone to another reader of the line.
        if (outcome.finished && outcome.resultCode == NoProduct && !outcome.PortNotOpened() && !device.empty())
            PrintDeviceHolders(device.c_str());
    }
    if (outcome.manufacturing) printer.FinalLine(outcome, true, "left before the run ended");
    if (outcome.verifyFailed) PrintVerifyFailed(outcome.record);
    return false;
}

namespace {

// --identify: identification alone, its facts on standard output (on
// standard error when the record goes to standard output, which then carries
// JSON lines only). A port that does not open and a debug trace that cannot be
// kept are said on standard error, as in a run.
int RunIdentify(const StartOptions& start) {
    // A stop signal ends identification as it ends a run: 10, at once.
    FlaggedStopRequests stops(WM_STOP_REQUESTED, ExitRunNotFinished);
    // Its trace and record are written as a run's are: a failed write is said.
    platform::IgnoreWriteSignals();
    const int port = start.SelectedPort != 0 ? start.SelectedPort : 1;
    const char* named = OnePortDevice(start);
    const std::string device = LineDeviceOf(start, port);
    if (!device.empty()) PrintIfSystemConsole(port, device.c_str());
    // A port that does not open and a log that cannot be kept are said as in a run.
    StandardErrorSink sink;
    ProgressPrinter report(sink, "", ProgressPrinter::Steps::None, ManufacturingLogName);
    const std::atomic<int> comPort{port};
    if (named != nullptr) report.NameDevicesAsComPort(&comPort);
    const RunRecord record =
        ProbeAppliance(port, named, StartLanguageIndex(start.options.LanguageButton), start.switches, &report,
                       &stops.Stopped());
    if (RepliesLate(record.identificationLatency))
        PrintLateReplies(LateRepliesAdvice(record.identificationLatency, record.adapter));
    if (ProbeStatus(record.identity, record.portNotOpened) == 3 && !device.empty()) PrintDeviceHolders(device.c_str());
    ImagePlan plan;
    PlanImages(record.identity, plan);
    const char* reportPath = start.options.ReportPath;
    const bool recordOnOutput = reportPath != nullptr && std::strcmp(reportPath, "-") == 0;
    platform::ShowProgramText(IdentifyText(record, plan, port, named, start.switches.OemName).c_str(), recordOnOutput);
    const int status = stops.Requested() ? ExitRunNotFinished : ProbeStatus(record.identity, record.portNotOpened);
    if (reportPath == nullptr) return status;
    RunReportFacts facts;
    facts.identifyOnly = true;
    facts.comPort = port;
    facts.device = named;
    facts.exitStatus = status;
    facts.oemName = start.switches.OemName;
    facts.plan = &plan;
    const RunLabels labels = RecordLabels(start.options);
    facts.labels = &labels;
    return WriteRunReport(start.options.ReportPath, RunRecordJson(record, facts)) ? status
                                                                                 : ExitManufacturingLogFailed;
}

}  // namespace

int HandleLongOptions(int argc, const char* const* argv, StartOptions& start) {
    start.Rest.assign(static_cast<std::size_t>(argc > 0 ? argc : 0) + 1, nullptr);
    const int count = TakeLongOptions(argc, argv, start.options, start.Rest.data());
    start.Rest.resize(static_cast<std::size_t>(count) + 1);
    platform::ParseCommandLine(start.RestCount(), start.Rest.data(), start.switches);
    LongOptions& options = start.options;
    // A port server's URL that does not read is refused before anything is opened.
    for (int i = 0; i < options.PortCount && options.action != LongOptions::Action::UsageError; ++i) {
        char reason[96];
        if (platform::UsablePortName(options.PortDevices[i], reason, sizeof reason)) continue;
        options.action = LongOptions::Action::UsageError;
        std::snprintf(options.Error, sizeof options.Error, "comflash: --port=%.100s: %.90s; see comflash --help",
                      options.PortDevices[i], reason);
    }
    // Several ports are a station's: none of them becomes a COM port's device.
    if ((options.action == LongOptions::Action::Run || options.action == LongOptions::Action::Identify) &&
        options.PortCount == 1) {
        if (const char* problem = platform::PortNameProblem(options.PortDevice)) {
            options.action = LongOptions::Action::UsageError;
            std::snprintf(options.Error, sizeof options.Error, "comflash: --port: %s; see comflash --help", problem);
        } else {
            start.SelectedPort = platform::ComPortOfDevice(options.PortDevice);
        }
    }
    switch (options.action) {
    case LongOptions::Action::Run:
        return -1;
    case LongOptions::Action::Help:
        platform::ShowProgramText(UsageText(), false);
        return 0;
    case LongOptions::Action::Version:
        platform::ShowProgramText(VersionText(), false);
        return 0;
    case LongOptions::Action::ListPorts:
        platform::ShowProgramText(platform::SerialPortListing().c_str(), false);
        return 0;
    case LongOptions::Action::Identify:
        return SurveyAsked(start) ? StartSurvey(start) : RunIdentify(start);
    case LongOptions::Action::UsageError: {
        char line[LongOptions::ErrorSize + 2];
        std::snprintf(line, sizeof line, "%s\n", options.Error);
        platform::ShowProgramText(line, true);
        return ExitUsage;
    }
    }
    return ExitUsage;
}

int RunUpdateApp(const StartOptions& start) {
    platform::SetWindowFaultPrinter(&PrintWindowFault);
    platform::ProgramWindows windows;
    UpdateApp app(0, nullptr, windows.Factory(), &start);
    app.InitInstance();
    return app.ExitStatus();
}

// How long --verify waits for the appliance; COMFLASH_VERIFY_BOUND_MS, a
// test setting, shortens it.
std::chrono::milliseconds VerifyBoundOf() {
    const char* text = std::getenv("COMFLASH_VERIFY_BOUND_MS");
    if (text == nullptr || *text == '\0') return VerifyBound;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (*end != '\0' || value < 0 || value > VerifyBound.count()) return VerifyBound;
    return std::chrono::milliseconds(value);
}
