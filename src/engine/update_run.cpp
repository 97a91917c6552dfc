// UpdateRun: a run's start and end, its DownloadThread's life, the tick and data arrivals.
#include "engine/update_run.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <thread>

#include "engine/run_logs.h"
#include "platform/debug_output.h"
#include "serial/interval_timer.h"

// One DownloadThread: its thread object and how far it got. Its stop flag is
// the voice's, cleared only once the thread is joined, so that a new run can
// never revive an old thread.
struct UpdateRun::Worker {
    std::thread thread;
    std::atomic<bool> runEnded{false};  // the host told of the end: nothing but the logs follow
    std::atomic<bool> finished{false};  // the thread function has returned
};

namespace {

// A stopped thread ends within a tick; it is given about 100 ticks.
constexpr int StopPollLimit = 100;
constexpr std::uint64_t TickMicroseconds = 6000;

}  // namespace

UpdateRun::UpdateRun(RunHost& host) : voice_(host, Report) {
    ReserveImageBuffer();
    Link.SetReceiveWake(&ReceiveWake);
    Trace.SetFaultListener(&voice_);
}

UpdateRun::UpdateRun(RunHost& host, std::unique_ptr<platform::CommDevice> device)
    : Link(std::move(device)), voice_(host, Report) {
    ReserveImageBuffer();
    Link.SetReceiveWake(&ReceiveWake);
    Trace.SetFaultListener(&voice_);
}

UpdateRun::~UpdateRun() {
    StopDownloadThread();
    // The members go next; the device link closes the port if it is open.
}

void UpdateRun::StopDownloadThread() {
    KeepRunning = 0;
    if (!worker_) return;
    HaltWorker();
    ActivityCountdown = 100;
    ReapWorker();
}

bool UpdateRun::Halted() const { return voice_.Halted(); }

void UpdateRun::HaltWorker() {
    if (!worker_) return;
    std::lock_guard<std::mutex> gate(sendGate_);
    voice_.Halt();
    ReceiveWake.Signal();  // out of its wait at once
}

void UpdateRun::HaltForGood() {
    KeepRunning = 0;
    {
        std::lock_guard<std::mutex> gate(sendGate_);
        haltedForGood_ = true;
        voice_.Halt();
    }
    ReceiveWake.Signal();
}

void UpdateRun::MarkRunEnded() {
    if (worker_) worker_->runEnded = true;
}

void UpdateRun::ReapWorker() {
    if (!worker_) return;
    // Every wait of a stopped thread is cut short, so it ends within a tick;
    // the polls only bound the wait should it be stuck in the serial driver.
    int polls = 0;
    while (!worker_->finished && polls < StopPollLimit) {
        Sleep(6);
        ++polls;
    }
    if (!worker_->finished) {
        platform::DebugOutput("Terminate Thread");
        voice_.Halt();
        platform::DebugOutput("Thread abnormally terminated\n");
    }
    // Never a forced termination: the thread holds no lock while it waits and
    // its every wait is bounded, so the join returns.
    if (worker_->thread.joinable()) worker_->thread.join();
    worker_.reset();
    {
        std::lock_guard<std::mutex> gate(sendGate_);
        if (!haltedForGood_) voice_.ClearHalt();
    }
    WorkerThreadId = 0;
}

void UpdateRun::ReserveImageBuffer() {
    if (ImageBuffer != nullptr) return;
    imageStore_ = std::make_unique<std::uint8_t[]>(ImageBufferSize);
    ImageBuffer = imageStore_.get();
}

void UpdateRun::ReleaseImageBuffer() {
    ImageBuffer = nullptr;
    imageStore_.reset();
}

void UpdateRun::BeginRun() {
    ReserveImageBuffer();
    OemId = 0xFF;
    ProductFamily = 0xFF;
    ProductId = 0xFF;
    BoardRevision = 0xFF;
    AppVersion[0] = AppVersion[1] = AppVersion[2] = 0xFF;
    // Every run decides from its own appliance: nothing identification
    // derived for the previous one (its image name, boot version, system ID
    // hint) may choose the firmware of this one.
    AppImageName.clear();
    BootVersion[0] = BootVersion[1] = BootVersion[2] = 0xFF;
    std::fill(std::begin(SystemIdLists), std::end(SystemIdLists), std::uint8_t{0});
    NumberOfUsers = 0;
    NumberOfSystems = 0;
    InfineonReplySeen = 0;
    KeepRunning = 1;
    DownloadInProgress = 1;
    DataReceived = 0;
    staleArrivalTag_ = Link.OpenTag();
    RunState = Identify;
    ProgressPercent = 0;
    ResultCode = UpdateComplete;
    // A run that loads nothing must not conclude as complete because of an earlier run.
    ImagesLoaded = 0;
    Record = RunRecord{};
    Record.startUs = IntervalTimer::NowMicroseconds();
    Record.startUnixMs = WallClockMs();
    recordKind_ = -1;
    lateTraced_ = false;
    ManufacturingLogFailed = false;
    if (Options.DebugTraceEnabled) OpenDebugTrace(Trace, ComPort, LogNames.DebugTrace.c_str());
}

RunStart UpdateRun::StartRun() {
    if (DownloadInProgress) return RunStart::Busy;
    if (worker_) {
        // The thread of the last run has not been seen to end.
        KeepRunning = 0;
        HaltWorker();
        // It may be waiting for the window thread to show something.
        if (!worker_->finished && !worker_->runEnded) return RunStart::RetryLater;
        ReapWorker();
        Trace.Close();
    }
    WorkerThreadId = 0;
    // Before the port is opened: a run whose log cannot be trusted sends nothing.
    if (Options.ManufacturingMode && !PrepareManufacturingLog(LogNames.Manufacturing.c_str(), &voice_)) {
        ManufacturingLogFailed = true;
        RunRefusedForLog = true;
        return RunStart::LogNotRemoved;
    }
    BeginRun();
    auto worker = std::make_unique<Worker>();
    Worker* w = worker.get();
    WorkerThreadId = nextWorkerId_++;
    worker_ = std::move(worker);
    try {
        w->thread = std::thread([this, w] {
            DownloadThread();
            w->finished = true;
        });
    } catch (...) {
        // No thread: undo the run start so that Load can be pressed again.
        worker_.reset();
        WorkerThreadId = 0;
        KeepRunning = 0;
        DownloadInProgress = 0;
        Trace.Close();
        return RunStart::NoThread;
    }
    return RunStart::Started;
}

bool UpdateRun::CollectEndedRun() {
    // Only the current thread's own end counts: a late message of a run that
    // a new Load has already reaped must not end the new run.
    if (!worker_ || !worker_->runEnded) return false;
    // It told the host as its last act but the logs: join it now, whatever
    // WorkerThreadId says (manufacturing mode clears it while in EndRun).
    ReapWorker();
    DownloadInProgress = 0;
    return true;
}

void UpdateRun::Tick() {
    if (Halted()) return;
    // A count-down falls by one per whole tick of the clock, never faster, and
    // by one at most however long the thread was away (pauses, sends). Until
    // the tick is due the thread waits for received bytes; bytes that come
    // end the wait early, so the pass can answer them, but never count.
    const std::uint64_t elapsed = IntervalTimer::NowMicroseconds() - tickStartUs_;
    if (elapsed < TickMicroseconds) {
        if (WaitForWake(ReceiveWake, static_cast<unsigned>(TickMicroseconds - elapsed))) return;
        if (IntervalTimer::NowMicroseconds() - tickStartUs_ < TickMicroseconds) return;
    }
    tickStartUs_ = IntervalTimer::NowMicroseconds();
    if (ActivityCountdown > 0) --ActivityCountdown;
    if (Timeout > 0) --Timeout;
}

int UpdateRun::OnReceive(std::uintptr_t openTag, std::intptr_t) {
    // A message posted by an earlier run's port, served only now, says
    // nothing about this run's appliance.
    if (!ArrivalIsStale(static_cast<unsigned>(openTag))) DataReceived = 1;
    // During a run the DownloadThread reads for itself and this reads nothing.
    Link.Read();
    return 1;
}

bool UpdateRun::ArrivalIsStale(unsigned openTag) const {
    // Open tags only grow (a difference, so a wrap of the count keeps the order).
    const unsigned before = staleArrivalTag_.load();
    return before != 0 && static_cast<int>(openTag - before) <= 0;
}
