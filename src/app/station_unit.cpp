#include "app/station_unit.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/error_lines.h"
#include "app/run_record_json.h"
#include "app/update_app.h"
#include "platform/command_line.h"
#include "platform/comm_device.h"
#include "platform/port_factory.h"
#include "platform/window_messages.h"

// --- StationEvents ---

void StationEvents::Post(unsigned message, std::uintptr_t, std::intptr_t) {
    std::lock_guard<std::mutex> hold(lock_);
    if (message == WM_STOP_REQUESTED) stop_ = true;
    pending_ = true;
    changed_.notify_all();
}

void StationEvents::Signal() {
    std::lock_guard<std::mutex> hold(lock_);
    pending_ = true;
    changed_.notify_all();
}

void StationEvents::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(lock_);
    changed_.wait_for(hold, limit, [&] { return pending_; });
    pending_ = false;
}

bool StationEvents::StopRequested() const {
    std::lock_guard<std::mutex> hold(lock_);
    return stop_;
}

// --- StationUnit ---

namespace {

// `path` with "-<name>" before its extension: trace.txt becomes trace-ttyUSB0.txt.
std::string UnitPath(const std::string& path, const std::string& name) {
    const std::size_t folder = path.find_last_of("/\\");
    const std::size_t dot = path.rfind('.');
    const bool extension = dot != std::string::npos && (folder == std::string::npos || dot > folder + 1);
    if (!extension) return path + "-" + name;
    return path.substr(0, dot) + "-" + name + path.substr(dot);
}

}  // namespace

StationUnit::StationUnit(const Setup& setup, int argc, const char* const* argv, StationEvents& events,
                         std::mutex& imageLoadLock)
    : UpdateRun(static_cast<RunHost&>(*this), platform::CreatePortDevice(setup.device)),
      name_(setup.name),
      device_(setup.device),
      reportPath_(setup.reportPath),
      requireAllImages_(setup.requireAllImages),
      terminal_(setup.terminal),
      events_(events),
      started_(std::chrono::steady_clock::now()) {
    // The same switches as a single run; F is on, or there would be no station.
    platform::ParseCommandLine(argc, argv, Options);
    ComPort = setup.position;
    LineDevice = setup.device;
    LanguageIndex = setup.language;
    LogNames.Manufacturing = "MfgLog-" + name_ + ".txt";
    LogNames.DebugTrace = "KovDbg-" + name_ + ".txt";
    Report = static_cast<RunReport*>(this);
    ImageLoadLock = &imageLoadLock;
    for (std::string& line : lines_) line.reserve(LineRoom);
    // Each unit's bytes in a file of its own.
    const char* byteTrace = std::getenv("COMFLASH_BYTE_TRACE");
    if (byteTrace != nullptr && *byteTrace != '\0') Link.SetByteTracePath(UnitPath(byteTrace, name_));
}

StationUnit::~StationUnit() {
    // The run's thread calls this object's host and report: it goes first.
    StopDownloadThread();
}

RunStart StationUnit::Start() {
    started_ = std::chrono::steady_clock::now();
    return StartRun();
}

UnitView StationUnit::View() const {
    std::lock_guard<std::mutex> hold(lock_);
    return view_;
}

bool StationUnit::TakeLine(std::string& text) {
    std::lock_guard<std::mutex> hold(lock_);
    if (lineCount_ == 0) return false;
    text = lines_[firstLine_];
    firstLine_ = (firstLine_ + 1) % LineSlots;
    --lineCount_;
    return true;
}

void StationUnit::Collect() {
    if (outcome_.collected) return;
    const bool endSeen = View().ended;
    // The run's last call has come: the join is at once.
    CollectEndedRun();
    Trace.Close();
    NoteOutcome(endSeen);
}

void StationUnit::NoteOutcome(bool endSeen) {
    outcome_.collected = true;
    // As for a single run: without its end, or with the download still marked
    // as running, the run was left before it ended.
    outcome_.finished = endSeen && DownloadInProgress.load() == 0;
    outcome_.resultCode = ResultCode.load();
    outcome_.logFailed = ManufacturingLogFailed.load();
    // The thread has been joined: its fields can be read.
    outcome_.portNotOpened = Record.portNotOpened;
    outcome_.lineStalled = Record.lineStalled;
    outcome_.exitStatus = RequiringAllImages(
        ExitStatusFor(1, outcome_.resultCode, outcome_.finished, outcome_.logFailed, outcome_.portNotOpened),
        requireAllImages_, Record);
    outcome_.product = ProductId;
    outcome_.brand = OemId;
    outcome_.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    WriteReportLine();
}

void StationUnit::WriteReportLine() {
    if (reportPath_ == nullptr || Record.startUs == 0) return;
    // As a single /F run's line, with the unit's place as its COM port and its own device.
    char mfgLog[16];
    const bool pass = outcome_.resultCode == UpdateComplete || outcome_.resultCode == NoUpdateRequired;
    std::snprintf(mfgLog, sizeof mfgLog, "%s %d", pass ? "Pass" : "Fail", outcome_.resultCode);
    RunReportFacts facts;
    facts.comPort = ComPort;
    facts.device = device_.c_str();
    facts.resultCode = outcome_.resultCode;
    facts.exitStatus = outcome_.exitStatus;
    facts.mfgLog = outcome_.finished && !outcome_.logFailed ? mfgLog : nullptr;
    facts.oemName = Options.OemName;
    if (WriteRunReport(reportPath_, RunRecordJson(Record, facts))) return;
    // As for a single run: a line that did not get there is a log that cannot be trusted.
    outcome_.reportFailed = true;
    outcome_.exitStatus = ExitManufacturingLogFailed;
}

void StationUnit::Refused() {
    outcome_.collected = true;
    outcome_.refused = true;
    outcome_.logFailed = true;
    outcome_.exitStatus = ExitManufacturingLogFailed;
}

void StationUnit::Halt() {
    // As Done answered Yes: nothing more reaches the appliance.
    KeepRunning = 0;
    HaltWorker();
    Trace.Close();
}

void StationUnit::Reap() {
    const bool endSeen = View().ended;
    StopDownloadThread();
    Trace.Close();
    if (!outcome_.collected) NoteOutcome(endSeen);
}

void StationUnit::Changed() { events_.Signal(); }

void StationUnit::PutLine(const char* format, ...) {
    if (lineCount_ == LineSlots) return;
    std::string& slot = lines_[(firstLine_ + lineCount_) % LineSlots];
    // Whole, however long a device name makes it: measured first, then written.
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int n = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    if (n > 0) {
        slot.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&slot[0], slot.size(), format, again);
        slot.resize(static_cast<std::size_t>(n));
        ++lineCount_;
    }
    va_end(again);
}

void StationUnit::ShowStatus(RunStatus status) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.statusSeen = true;
        view_.status = status;
        // Told on the run's own thread, which set it just before.
        view_.lineStalled = Record.lineStalled;
    }
    Changed();
}

void StationUnit::ShowStatus(RunStatus status, int) { ShowStatus(status); }

void StationUnit::ShowStatus(RunStatus status, const char*) { ShowStatus(status); }

// The kind and name being sent come with the transfer's start (RunReport).
void StationUnit::ShowStatus(RunStatus status, ImageKind) { ShowStatus(status); }

void StationUnit::RunEnded() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.ended = true;
    }
    Changed();
}

void StationUnit::CloseAfterRun() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.closed = true;
    }
    Changed();
}

void StationUnit::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    if (name == nullptr) return;  // several candidate names, none there
    {
        std::lock_guard<std::mutex> hold(lock_);
        PutLine("comflash: %s: %s image %s not loaded: %s", name_.c_str(), ImageKindName(kind), name,
                ImageProblemText(problem));
    }
    Changed();
}

void StationUnit::PortNotOpened(const platform::CommOpenFailure& failure) {
    char line[PortOpenFailureLineSize];
    FormatPortOpenFailure(failure, line, sizeof line);
    line[std::strcspn(line, "\n")] = '\0';
    {
        std::lock_guard<std::mutex> hold(lock_);
        PutLine("%s", line);
    }
    Changed();
}

void StationUnit::TransferStarted(ImageKind kind, const char* name, unsigned length) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.kind = static_cast<int>(kind);
        std::snprintf(view_.image, sizeof view_.image, "%s", name != nullptr ? name : "");
        view_.percent = 0;
        // Called on the run's own thread: its identification is settled by now.
        view_.product = ProductId;
        view_.brand = OemId;
        lastStep_ = 0;
        if (!terminal_)
            PutLine("comflash: %s: sending %s image %s (%u %s)", name_.c_str(), ImageKindName(kind), view_.image,
                    length, length == 1 ? "byte" : "bytes");
    }
    Changed();
}

void StationUnit::TransferProgress(int percent) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.percent = percent;
        if (!terminal_) {
            // Piped: a line at every 10 %.
            const int step = percent / 10 * 10;
            if (step <= lastStep_) return;
            lastStep_ = step;
            PutLine("comflash: %s: %s %s %d%%", name_.c_str(), ImageKindName(static_cast<ImageKind>(view_.kind)),
                    view_.image, step);
        }
    }
    Changed();
}
