#include "station/station_unit.h"

#include <cstdio>
#include <cstdlib>

#include "engine/verify_update.h"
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

StationUnit::StationUnit(const Setup& setup, const CommandLineOptions& switches, StationEvents& events,
                         std::mutex& imageLoadLock)
    : UpdateRun(static_cast<RunHost&>(*this), platform::CreatePortDevice(setup.device)),
      name_(setup.name),
      device_(setup.device),
      prefix_(setup.name + ": "),
      logName_("MfgLog-" + setup.name + ".txt"),
      terminal_(setup.terminal),
      events_(events),
      started_(std::chrono::steady_clock::now()),
      printer_(static_cast<LineSink&>(*this), prefix_.c_str(),
               setup.terminal ? ProgressPrinter::Steps::None : ProgressPrinter::Steps::Lines,
               logName_.c_str()),
      session_(*this, SessionSetup{setup.device, setup.reportPath, setup.requireAllImages, setup.verify,
                                   setup.labels != nullptr ? *setup.labels : RunLabels{}}) {
    // The same switches as a single run; F is on, or there would be no station.
    Options = switches;
    verify_ = setup.verify;
    verifyBound_ = setup.verifyBound;
    ComPort = setup.position;
    LanguageIndex = setup.language;
    LogNames.Manufacturing = logName_;
    LogNames.DebugTrace = "KovDbg-" + name_ + ".txt";
    Report = static_cast<RunReport*>(this);
    ImageLoadLock = &imageLoadLock;
    for (std::string& line : lines_) line.reserve(LineRoom);
    // Each unit's bytes in a file of its own.
    const char* byteTrace = std::getenv("COMFLASH_BYTE_TRACE");
    if (byteTrace != nullptr && *byteTrace != '\0') Link.SetByteTracePath(UnitPath(byteTrace, name_));
}

StationUnit::~StationUnit() {
    // The run's thread and the verify thread call this object: they go first.
    StopDownloadThread();
    verifyStop_ = true;
    JoinVerify();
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

bool StationUnit::Collect() {
    if (collected_) return true;
    if (!runNoted_) {
        const bool endSeen = View().ended;
        // The run's last call has come: the join is at once.
        CollectEndedRun();
        Trace.Close();
        NoteRun(endSeen);
        if (verify_ && session_.VerifyDue() && StartVerify()) return false;
    } else if (verifier_.joinable()) {
        if (!View().verifyEnded) return false;
        JoinVerify();
    }
    Finish();
    return true;
}

void StationUnit::NoteRun(bool endSeen) {
    runNoted_ = true;
    // The thread has been joined: its fields can be read.
    session_.Collect(endSeen);
    product_ = ProductId;
    brand_ = OemId;
}

bool StationUnit::StartVerify() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.verifying = true;
        Line(("comflash: " + prefix_ + "verifying").c_str());
    }
    Changed();
    try {
        verifier_ = std::thread([this] { VerifyOnThread(); });
        return true;
    } catch (...) {
        // No thread to spare: one identification here, as a last resort.
        session_.Verify(std::chrono::milliseconds(0), &verifyStop_);
        EndVerify();
        return false;
    }
}

void StationUnit::VerifyOnThread() {
    // Nothing else reads the session until this thread has been joined.
    session_.Verify(verifyBound_, &verifyStop_);
    EndVerify();
}

void StationUnit::EndVerify() {
    const RunOutcome& outcome = session_.Last();
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (outcome.verifyFailed) {
            char line[LineRoom + 512];
            FormatVerifyFailed(outcome.record, prefix_.c_str(), line, sizeof line);
            Line(line);
        }
        view_.verifying = false;
        view_.verifyEnded = true;
    }
    Changed();
}

void StationUnit::JoinVerify() {
    if (!verifier_.joinable()) return;
    // Once stopped it ends within a tick of its identification; the polls
    // only bound the wait should it be stuck in the serial driver.
    for (int polls = 0; polls < 200 && !View().verifyEnded; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    verifier_.join();
}

void StationUnit::Finish() {
    collected_ = true;
    // Its --report line, as a single /F run's, with the unit's place as its
    // COM port and its own device.
    session_.Report(false);
    seconds_ = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
}

void StationUnit::Refused() {
    collected_ = true;
    session_.Refuse();
}

std::string StationUnit::EndLine() const {
    char text[1200];
    printer_.FormatFinal(Outcome(), false, UnitStoppedWords, text, sizeof text);
    return text;
}

void StationUnit::Halt() {
    // As Done answered Yes: nothing more reaches the appliance.
    KeepRunning = 0;
    HaltWorker();
    Trace.Close();
    verifyStop_ = true;
}

void StationUnit::HaltNow() {
    HaltForGood();
    verifyStop_ = true;
}

void StationUnit::Reap() {
    const bool endSeen = View().ended;
    StopDownloadThread();
    Trace.Close();
    if (collected_) return;
    if (!runNoted_) {
        NoteRun(endSeen);
        // Reaped on a stop: a verify that was due never starts.
        if (verify_) session_.VerifyStopped();
    } else {
        verifyStop_ = true;
        JoinVerify();
    }
    Finish();
}

void StationUnit::Changed() { events_.Signal(); }

void StationUnit::Line(const char* text) {
    lineOffered_ = true;
    if (lineCount_ == LineSlots) return;
    lines_[(firstLine_ + lineCount_) % LineSlots].assign(text);
    ++lineCount_;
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

void StationUnit::KindSkipped(ImageKind kind) {
    std::lock_guard<std::mutex> hold(lock_);
    printer_.KindSkipped(kind);
}

void StationUnit::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        lineOffered_ = false;
        printer_.ImageNotLoaded(kind, name, problem);
        queued = lineOffered_;
    }
    if (queued) Changed();
}

void StationUnit::PortNotOpened(const platform::CommOpenFailure& failure) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        printer_.PortNotOpened(failure);
    }
    Changed();
}

void StationUnit::LogNotKept(const LogFault& fault) {
    {
        std::lock_guard<std::mutex> hold(lock_);
        printer_.LogNotKept(fault);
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
        printer_.TransferStarted(kind, view_.image, length);
    }
    Changed();
}

void StationUnit::TransferProgress(int percent) {
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.percent = percent;
        lineOffered_ = false;
        printer_.TransferProgress(percent);
        queued = lineOffered_;
    }
    // On a terminal the table shows every percent; piped, only a step's line counts.
    if (terminal_ || queued) Changed();
}

void StationUnit::TransferCompleted() {
    bool queued = false;
    {
        std::lock_guard<std::mutex> hold(lock_);
        view_.percent = 100;
        lineOffered_ = false;
        printer_.TransferCompleted();
        queued = lineOffered_;
    }
    if (terminal_ || queued) Changed();
}
