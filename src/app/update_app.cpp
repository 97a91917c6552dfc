#include "app/update_app.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/error_lines.h"
#include "app/identify_report.h"
#include "app/run_record_json.h"
#include "app/stderr_report.h"
#include "engine/command_line_options.h"
#include "engine/line_facts.h"
#include "ui/update_dialog.h"
#include "platform/command_line.h"
#include "platform/console.h"
#include "platform/port_factory.h"
#include "platform/serial_ports.h"
#include "platform/program_windows.h"
#include "platform/stack_limit.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"
#include "ui/language_choice.h"

namespace {

// The main window as the application runs it: it notes that the run's end
// message arrived, so a run that never ended (left by the operator, or never
// started) cannot read as a pass.
class MainDialog final : public UpdateDialog {
public:
    MainDialog(platform::WindowFactory& windows, platform::StopRequests& stops)
        : UpdateDialog(windows), stops_(stops) {}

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
        if (message == WM_RUN_ENDED && Options.ManufacturingMode == 0 && DownloadInProgress.load() == 0)
            WriteReportOfLastRun(-1);
        return result;
    }

    // The --report line of the last run, once; exitStatus -1 while the program goes on.
    void WriteReportOfLastRun(int exitStatus, const char* mfgLog = nullptr) {
        if (ReportPath == nullptr || Record.startUs == 0 || Record.startUs == reportedStart_) return;
        reportedStart_ = Record.startUs;
        RunReportFacts facts;
        facts.comPort = ComPort;
        facts.resultCode = ResultCode.load();
        facts.exitStatus = exitStatus;
        facts.mfgLog = mfgLog;
        facts.oemName = Options.OemName;
        if (!WriteRunReport(ReportPath, RunRecordJson(Record, facts))) ReportFailed = true;
    }

    bool RunEndSeen = false;
    const char* ReportPath = nullptr;
    bool RequireAllImages = false;
    bool ReportFailed = false;

private:
    platform::StopRequests& stops_;
    std::uint64_t reportedStart_ = 0;
};

// The dialog with its image buffer is about 0.4 MB. It lives on the main
// thread's stack whenever that stack leaves the window toolkit its room
// beside it.
bool StackHoldsDialog() {
    const std::size_t stack = platform::MainThreadStackSize();
    return stack >= sizeof(MainDialog) &&
           stack - sizeof(MainDialog) >= platform::WindowThreadStackNeed();
}

// How the modal run went.
struct RunOutcome {
    int manufacturingMode = 0;
    std::uint8_t resultCode = 0;
    bool finished = false;
    bool logFailed = false;  // the manufacturing log could not be kept
    bool reportFailed = false;  // a --report line could not be written
    bool requireAllImages = false;  // --require-all-images
    RunRecord record;
    bool refused = false;    // nothing was started: an old log is still there
};

// The MfgLog.txt line an ended /F run left, without its line end; nullptr for none.
const char* ManufacturingLogText(const RunOutcome& outcome, char* text, std::size_t size) {
    if (outcome.manufacturingMode == 0 || !outcome.finished || outcome.logFailed) return nullptr;
    const bool pass = outcome.resultCode == UpdateComplete || outcome.resultCode == NoUpdateRequired;
    std::snprintf(text, size, "%s %d", pass ? "Pass" : "Fail", outcome.resultCode);
    return text;
}

// Parses the switches into the window object, applies the long options and
// runs it modally.
RunOutcome RunMainWindow(UpdateApp& app, MainDialog& dialog, platform::StopRequests& stops, int argc,
                         const char* const* argv, const StartOptions* options, StandardErrorReport& report) {
    app.MainWindow = &dialog;
    // Parsed after the window object exists and before its first message.
    platform::ParseCommandLine(argc, argv, dialog.Options);
    if (options != nullptr) {
        if (options->SelectedPort != 0) dialog.ComPort = options->SelectedPort;
        dialog.InitialLanguageButton = options->options.LanguageButton;
        dialog.ReportPath = options->options.ReportPath;
        dialog.RequireAllImages = options->options.RequireAllImages;
    }
    report = StandardErrorReport(dialog.Options.ManufacturingMode != 0);
    dialog.Report = &report;
    dialog.DoModal();
    // A run the operator left may still be ending: its record is read once it has.
    dialog.StopDownloadThread();
    stops.SetTarget(nullptr);
    app.MainWindow = nullptr;
    RunOutcome outcome;
    // A manufacturing run posts its end and then closes the window itself;
    // without that message, or with the download still marked as running,
    // the operator left it before its end.
    outcome.finished = dialog.RunEndSeen && dialog.DownloadInProgress.load() == 0;
    outcome.manufacturingMode = dialog.Options.ManufacturingMode;
    outcome.resultCode = dialog.ResultCode.load();
    outcome.logFailed = dialog.ManufacturingLogFailed.load();
    outcome.refused = dialog.RunRefusedForLog;
    outcome.record = dialog.Record;
    // A window run without the F switch ends 0 whatever its runs sent.
    outcome.requireAllImages = dialog.RequireAllImages && outcome.manufacturingMode != 0;
    // The run's line: with the F switch its exit status; a window run the
    // operator left is written now, as it stands.
    const int status = outcome.refused ? ExitManufacturingLogFailed
                                       : RequiringAllImages(ExitStatusFor(outcome.manufacturingMode,
                                                                          outcome.resultCode, outcome.finished,
                                                                          outcome.logFailed,
                                                                          outcome.record.portNotOpened),
                                                            outcome.requireAllImages, outcome.record);
    char mfgLog[16];
    dialog.WriteReportOfLastRun(outcome.manufacturingMode != 0 ? status : -1,
                                ManufacturingLogText(outcome, mfgLog, sizeof mfgLog));
    outcome.reportFailed = dialog.ReportFailed;
    return outcome;
}

// Its own frame: the compiler reserves a function's locals on entry, so the
// dialog must not be a local of the function that decides where it lives.
[[gnu::noinline]] RunOutcome RunOnStack(UpdateApp& app, platform::WindowFactory& windows,
                                        platform::StopRequests& stops, int argc, const char* const* argv,
                                        const StartOptions* options, StandardErrorReport& report) {
    MainDialog dialog(windows, stops);
    return RunMainWindow(app, dialog, stops, argc, argv, options, report);
}

}  // namespace

int ExitStatusFor(int manufacturingMode, std::uint8_t resultCode, bool runFinished, bool logFailed,
                  bool portNotOpened) {
    if (manufacturingMode == 0) return 0;
    if (!runFinished) return ExitRunNotFinished;
    if (logFailed) return ExitManufacturingLogFailed;
    if (portNotOpened) return PortOpenFailed;
    return resultCode == UpdateComplete || resultCode == NoUpdateRequired ? 0 : resultCode;
}

int RequiringAllImages(int status, bool required, const RunRecord& record) {
    return required && status == 0 && !record.AllImagesSent() ? ExitImagesNotAllSent : status;
}

UpdateApp::UpdateApp(int argc, const char* const* argv, platform::WindowFactory& windows,
                     const StartOptions* options)
    : argc_(argc), argv_(argv), windows_(windows), options_(options) {}

bool UpdateApp::InitInstance() {
    StandardErrorReport report(false);
    RunOutcome outcome;
    // A stop signal is Done answered Yes; one that comes before the window
    // is held until the window can take it.
    // A program that cannot carry one out in time (its window thread stuck)
    // still ends, as a run left before its end.
    CommandLineOptions switches;
    platform::ParseCommandLine(argc_, argv_, switches);
    platform::StopRequests stops(WM_STOP_REQUESTED, ExitStatusFor(switches.ManufacturingMode, 0, false));
    {
        const int port = options_ != nullptr && options_->SelectedPort != 0 ? options_->SelectedPort : 1;
        char device[4096];
        if (platform::ComPortDevice(port, device, sizeof device)) PrintIfSystemConsole(port, device);
    }
    if (StackHoldsDialog()) {
        outcome = RunOnStack(*this, windows_, stops, argc_, argv_, options_, report);
    } else {
        // A stack limit too small for it: the same object on the heap.
        auto dialog = std::make_unique<MainDialog>(windows_, stops);
        outcome = RunMainWindow(*this, *dialog, stops, argc_, argv_, options_, report);
    }
    // The dialog is gone now; its destruction stopped a download thread that
    // still ran, so the report is no longer written to.
    if (outcome.refused) {
        exitStatus_ = ExitManufacturingLogFailed;
        report.RefusedLine(exitStatus_);
        return false;
    }
    const RunRecord& record = outcome.record;
    exitStatus_ = RequiringAllImages(ExitStatusFor(outcome.manufacturingMode, outcome.resultCode, outcome.finished,
                                                   outcome.logFailed, record.portNotOpened),
                                     outcome.requireAllImages, record);
    const bool imagesNotAllSent = exitStatus_ == ExitImagesNotAllSent;
    if (outcome.reportFailed) exitStatus_ = ExitManufacturingLogFailed;
    RunEnd end;
    end.resultCode = outcome.resultCode;
    end.exitStatus = exitStatus_;
    end.runFinished = outcome.finished;
    end.logFailed = outcome.logFailed;
    end.portNotOpened = record.portNotOpened;
    end.lineStalled = record.lineStalled;
    end.imagesNotAllSent = imagesNotAllSent;
    end.seconds = record.Seconds();
    end.bytesSent = record.BytesSent();
    const LatencySummary latency = RunLatency(record);
    if (RepliesLate(latency)) {
        PrintLateReplies(LateRepliesAdvice(latency, record.adapter));
        end.lateUs = latency.p50Us;
        end.lateCause = LateCause(record.adapter);
    }
    // Replies that never came may have gone to another reader of the line.
    if (outcome.finished && outcome.resultCode == NoProduct && !record.portNotOpened) {
        char device[4096];
        if (platform::ComPortDevice(options_ != nullptr && options_->SelectedPort != 0 ? options_->SelectedPort : 1,
                                    device, sizeof device))
            PrintDeviceHolders(device);
    }
    report.FinalLine(end);
    return false;
}

namespace {

// --identify: identification alone, its facts on standard output (on
// standard error when the record goes to standard output, which then carries
// JSON lines only). A port that does not open and a debug trace that cannot be
// kept are said on standard error, as in a run.
int RunIdentify(const StartOptions& start) {
    // A stop signal ends identification as it ends a run: 10, within the bound.
    platform::StopRequests stops(WM_STOP_REQUESTED, ExitRunNotFinished);
    SetLogFaultPrinter(&PrintLogFault);
    // Its trace and record are written as a run's are: a failed write is said.
    platform::IgnoreWriteSignals();
    CommandLineOptions switches;
    platform::ParseCommandLine(start.RestCount(), start.Rest.data(), switches);
    const int port = start.SelectedPort != 0 ? start.SelectedPort : 1;
    char device[4096] = {};
    if (platform::ComPortDevice(port, device, sizeof device)) PrintIfSystemConsole(port, device);
    StandardErrorReport report(false);
    const RunRecord record =
        ProbeAppliance(port, StartLanguageIndex(start.options.LanguageButton), switches, &report);
    if (RepliesLate(record.identificationLatency))
        PrintLateReplies(LateRepliesAdvice(record.identificationLatency, record.adapter));
    if (ProbeStatus(record.identity, record.portNotOpened) == 3) PrintDeviceHolders(device);
    ImagePlan plan;
    PlanImages(record.identity, plan);
    const char* reportPath = start.options.ReportPath;
    const bool recordOnOutput = reportPath != nullptr && std::strcmp(reportPath, "-") == 0;
    platform::ShowProgramText(IdentifyText(record, plan, port, switches.OemName).c_str(), recordOnOutput);
    const int status = stops.Requested() ? ExitRunNotFinished : ProbeStatus(record.identity, record.portNotOpened);
    if (reportPath == nullptr) return status;
    RunReportFacts facts;
    facts.identifyOnly = true;
    facts.comPort = port;
    facts.exitStatus = status;
    facts.oemName = switches.OemName;
    facts.plan = &plan;
    return WriteRunReport(start.options.ReportPath, RunRecordJson(record, facts)) ? status
                                                                                 : ExitManufacturingLogFailed;
}

}  // namespace

int HandleLongOptions(int argc, const char* const* argv, StartOptions& start) {
    start.Rest.assign(static_cast<std::size_t>(argc > 0 ? argc : 0) + 1, nullptr);
    const int count = TakeLongOptions(argc, argv, start.options, start.Rest.data());
    start.Rest.resize(static_cast<std::size_t>(count) + 1);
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
        start.SelectedPort = platform::SelectPortDevice(options.PortDevice);
        if (start.SelectedPort == 0) {
            options.action = LongOptions::Action::UsageError;
            std::snprintf(options.Error, sizeof options.Error,
                          "comflash: --port: the device name is too long; see comflash --help");
        }
    }
    if (options.action == LongOptions::Action::Identify && options.PortCount > 1) {
        options.action = LongOptions::Action::UsageError;
        std::snprintf(options.Error, sizeof options.Error, "comflash: --identify takes one --port; see comflash --help");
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
        return RunIdentify(start);
    case LongOptions::Action::UsageError: {
        char line[LongOptions::ErrorSize + 2];
        std::snprintf(line, sizeof line, "%s\n", options.Error);
        platform::ShowProgramText(line, true);
        return ExitUsage;
    }
    }
    return ExitUsage;
}

int RunUpdateApp(int argc, const char* const* argv, const StartOptions* options) {
    SetLogFaultPrinter(&PrintLogFault);
    platform::SetWindowFaultPrinter(&PrintWindowFault);
    platform::ProgramWindows windows;
    UpdateApp app(argc, argv, windows.Factory(), options);
    app.InitInstance();
    return app.ExitStatus();
}
