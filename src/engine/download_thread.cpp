// UpdateRun: the sequencer on the DownloadThread (a step per state) and its sends.
#include <cstdio>
#include <cstring>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_outcome.h"
#include "engine/run_trace.h"
#include "engine/update_run.h"
#include "serial/interval_timer.h"

namespace {

constexpr int DownloadRequestTimeout = 700;
constexpr int ReplyTimeout = 500;
constexpr int SegmentReplyTimeout = 15000;  // after block 0 and every 512th block (64 KiB)
constexpr int ResendTimeout = 500;
constexpr int BlocksPerSegment = 512;

}  // namespace

namespace {

// The DownloadThread is the one reader of the line from its start to its end;
// between runs the window thread reads, so that late replies stay queued.
class WorkerReadsLine {
public:
    explicit WorkerReadsLine(DeviceLink& link) : link_(link) { link_.SetWorkerReads(true); }
    ~WorkerReadsLine() { link_.SetWorkerReads(false); }
    WorkerReadsLine(const WorkerReadsLine&) = delete;
    WorkerReadsLine& operator=(const WorkerReadsLine&) = delete;

private:
    DeviceLink& link_;
};

}  // namespace

// While the DownloadThread pauses, the line is still read for it: a chattering
// line would otherwise fill the driver and cost the bytes that follow the pause.
class UpdateRun::LineReadWhilePaused {
public:
    explicit LineReadWhilePaused(DeviceLink& link) : link_(link) { link_.SetWorkerPausing(true); }
    ~LineReadWhilePaused() { link_.SetWorkerPausing(false); }
    LineReadWhilePaused(const LineReadWhilePaused&) = delete;
    LineReadWhilePaused& operator=(const LineReadWhilePaused&) = delete;

private:
    DeviceLink& link_;
};

void UpdateRun::DownloadThread() {
    const WorkerReadsLine reader(Link);
    tickStartUs_ = IntervalTimer::NowMicroseconds();
    PortOpen = false;
    while (KeepRunning && !Halted()) {
        if (RunState == EndRun) {
            EndRunStep();
            return;  // the thread ends itself; OnRunEnded clears WorkerThreadId
        }
        RunStateStep();
        if (Halted()) break;
        CommonTail();
        EndRunOnUnfinishedPacket();
    }
    RecordOutcomes();
    WorkerThreadId = 0;
}

void UpdateRun::Wait(int ticks) {
    ArmTimeout(ticks);
    const LineReadWhilePaused reader(Link);
    while (Timeout != 0 && !Halted()) Tick();
}

void UpdateRun::ArmTimeout(int ticks) {
    Timeout = ticks;
    tickStartUs_ = IntervalTimer::NowMicroseconds();
}

void UpdateRun::Pause(unsigned milliseconds) {
    // A minimum on the run's clock, even where the system's sleep ends early.
    if (Halted()) return;
    const LineReadWhilePaused reader(Link);
    platform::SleepAtLeast(milliseconds, Sleep, &IntervalTimer::NowMicroseconds);
}

void UpdateRun::StartTransfer() { TransferMode = PortOpen ? StartDownload : OpenPort; }

// One image kind's transfer in the sequencer: its kind's row and the state
// that awaits its end.
struct ImageStep {
    ImageKind kind;
    RunStateValue await;
};

namespace {

constexpr ImageStep ApplicationStep{ImageKind::Application, AwaitApplication};
constexpr ImageStep SettingsStep{ImageKind::Settings, AwaitSettings};
constexpr ImageStep GraphicsStep{ImageKind::GraphicsChip, AwaitGraphics};
// The subsystem's end is awaited by the reboot step itself.
constexpr ImageStep SubsystemStep{ImageKind::Subsystem, FinishUpdate};

}  // namespace

void UpdateRun::RunStateStep() {
    switch (RunState) {
    case Identify: IdentifyStep(); break;
    case LoadApplication: LoadApplicationStep(); break;
    case AwaitApplication: AwaitImageEnd(LoadSettings); break;
    case LoadSettings: LoadSettingsStep(); break;
    case AwaitSettings: AwaitImageEnd(PrepareGraphics); break;
    case PrepareGraphics:
        RunState = LoadGraphics;
        ArmTimeout(1000);
        break;
    case LoadGraphics: LoadGraphicsStep(); break;
    case AwaitGraphics: AwaitImageEnd(LoadSubsystem); break;
    case LoadSubsystem: LoadSubsystemStep(); break;
    case FinishUpdate: FinishUpdateStep(); break;
    default:
        // Values that are never entered: end the run rather than spin.
        RunState = EndRun;
        break;
    }
}

void UpdateRun::BeginImage(const ImageStep& step, const char* name) {
    const ImageKindRow& row = ImageKindOf(step.kind);
    if (row.loadingTrace != nullptr) RUN_TRACE("%s%s\r\n", row.loadingTrace, name);
    StartCode = row.startCode;
    DataCommand = row.dataCode;
    ArmTimeout(row.timeout);
    RunState = step.await;
    StartTransfer();
    ReportStarted(step.kind, name);
    voice_.Status(RunStatus::Loading, step.kind);
}

void UpdateRun::AwaitImageEnd(RunStateValue next) {
    if (TransferMode != TransferDone) return;
    Wait(200);
    ArmTimeout(1000);
    RunState = next;
}

void UpdateRun::ImageNotFound(ImageKind kind, const std::string& name) {
    if (OemId > 9 || name.empty()) ReportSkipped(kind);
    else ReportNotLoaded(kind, name.c_str());
    RUN_TRACE("Unable to open file:\t\t\t\t- %s\r\n", name.c_str());
}

void UpdateRun::Conclude(ResultCodeValue result, const char* trace, RunStatus status) {
    ResultCode = result;
    RUN_TRACE("%s", trace);
    voice_.Status(status);
}

void UpdateRun::IdentifyStep() {
    ProductFamily = IdentifyProduct();
    PortOpen = false;
    RecordIdentity();
    if (Halted()) return;
    if (IdentifyOnly) {
        RunState = EndRun;
        return;
    }
    if (ProductFamily != 0xFF) {
        RunState = LoadApplication;
        return;
    }
    if (DataReceived) Conclude(InvalidProduct, "ERROR:  Invalid product connected!\r\n", RunStatus::InvalidProduct);
    else Conclude(NoProduct, "No product connected!\r\n", RunStatus::NoProduct);
    RunState = EndRun;
    DownloadInProgress = 0;
}

void UpdateRun::NoApplicationImage() {
    // Without an answer there is no product to name an image for.
    if (!DataReceived) {
        RUN_TRACE("No product connected!\r\n");
        ResultCode = NoProduct;
    } else {
        ReportSkipped(ImageKind::Application);
        ResultCode = UnsupportedSelection;
        if (Options.OemName[0] == '\0') RUN_TRACE("Unsupported Application Language Selected\r\n");
        else RUN_TRACE("Invalid OEM Selected \t\t\t\t - %s\r\n", Options.OemName);
    }
    RunState = EndRun;
    if (!DataReceived) voice_.Status(RunStatus::NoProduct);
    else if (Options.OemName[0] == '\0') voice_.Status(RunStatus::UnsupportedLanguage);
    else voice_.Status(RunStatus::InvalidOem, Options.OemName);
    Pause(200);
}

bool UpdateRun::ImageHoldsRunningVersion() const {
    // Only an image that holds bytes 12 to 14 can carry a version.
    return ImageLength >= 15 && ImageBuffer[12] == AppVersion[0] && ImageBuffer[13] == AppVersion[1] &&
           ImageBuffer[14] == AppVersion[2];
}

void UpdateRun::LoadApplicationStep() {
    const char* name = AppImageName.c_str();
    if (AppImageName.empty()) {
        NoApplicationImage();
    } else if (!LoadImage(name)) {
        ReportNotLoaded(ImageKind::Application, name);
        RUN_TRACE("Unable to open file:\t\t\t\t- %s\r\n", name);
        voice_.Status(RunStatus::UnableToOpenFile, name);
        Pause(200);
        RunState = LoadSettings;
    } else if (Options.ManufacturingMode && ImageHoldsRunningVersion()) {
        RunState = EndRun;
        Conclude(NoUpdateRequired, "No Update Required.\r\n", RunStatus::NoUpdatePerformed);
    } else {
        // What the appliance should report once it has rebooted.
        if (ImageLength >= 15) {
            for (int i = 0; i < 3; ++i) Record.sentAppVersion[i] = ImageBuffer[12 + i];
        }
        BeginImage(ApplicationStep, name);
    }
}

void UpdateRun::LoadSettingsStep() {
    ImageProblem problem = ImageProblem::NoSuchFile;
    for (const char* name : SettingsImageCandidates) {
        if (LoadImage(name)) {
            BeginImage(SettingsStep, name);
            return;
        }
        // Absent candidates are how the list works; any other failure is worth saying.
        if (LastImageProblem != ImageProblem::NoSuchFile) {
            problem = LastImageProblem;
            ReportNotLoaded(ImageKind::Settings, name);
        }
    }
    LastImageProblem = problem;
    ReportNotLoaded(ImageKind::Settings, nullptr);
    Pause(200);
    RunState = PrepareGraphics;
}

void UpdateRun::LoadGraphicsStep() {
    const std::string name = FirmwareCatalogue::GraphicsChipImage(ProductFamily, OemId);
    if (OemId <= 9) RUN_TRACE("%s%s\r\n", ImageKindOf(ImageKind::GraphicsChip).findingTrace, name.c_str());
    if (LoadImage(name.c_str())) {
        BeginImage(GraphicsStep, name.c_str());
    } else {
        ImageNotFound(ImageKind::GraphicsChip, name);
        RunState = LoadSubsystem;
    }
}

void UpdateRun::LoadSubsystemStep() {
    const std::string name = FirmwareCatalogue::SubsystemImage(ProductFamily, OemId);
    if (OemId > 9) ResultCode = InvalidProduct;
    else RUN_TRACE("%s%s\r\n", ImageKindOf(ImageKind::Subsystem).findingTrace, name.c_str());
    if (LoadImage(name.c_str())) {
        BeginImage(SubsystemStep, name.c_str());
    } else {
        ImageNotFound(ImageKind::Subsystem, name);
        RunState = FinishUpdate;
        TransferMode = TransferDone;
    }
}

void UpdateRun::FinishUpdateStep() {
    if (TransferMode != TransferDone) return;
    Wait(200);
    SendRequest(&DeviceLink::RequestReboot);
    voice_.Status(RunStatus::Rebooting);
    Wait(200);
    SendRequest(&DeviceLink::RequestReboot);
    Wait(100);
    if (Halted()) return;
    if (ImagesLoaded != 0) {
        voice_.Status(RunStatus::Rebooting);
        ImagesLoaded = 0;
        ProductFamily = 0xFF;
        PortOpen = false;
        ProgressPercent = 100;
        voice_.Percent(100);
    }
    Link.Close();
    if (ProgressPercent == 100) Conclude(UpdateComplete, "Update Complete\r\n", RunStatus::UpdateComplete);
    else Conclude(NoUpdatePerformed, "No Update Performed\r\n", RunStatus::NoUpdatePerformed);
    TransferMode = Idle;
    RunState = EndRun;
}

void UpdateRun::EndRunStep() {
    Link.Close();
    TransferMode = Idle;
    DownloadInProgress = 0;
    ImageEndReached = 1;
    RecordOutcomes();
    MarkRunEnded();
    voice_.RunEnded();
    if (Options.ManufacturingMode) {
        if (!WriteManufacturingLog(ResultCode, LogNames.Manufacturing.c_str(), &voice_)) ManufacturingLogFailed = true;
        // No download is in progress any more, so this closes without asking.
        voice_.CloseAfterRun();
    }
}

bool UpdateRun::MoveReceivedBytes() {
    if (!Link.CollectReceived()) return false;
    // The window thread may not have seen this arrival yet; what the run
    // decides from "bytes came" must not wait for it.
    DataReceived = 1;
    ActivityCountdown = 1;
    return true;
}

void UpdateRun::CommonTail() {
    // Bytes first, then the reply: a request is answered in the pass that took
    // it in. Only a block request re-arms the transfer's time-out; noise on
    // the line, whole replies of other codes included, never does.
    MoveReceivedBytes();
    if (Link.WholeReplyQueued()) {
        const unsigned requestsBefore = blockRequests_;
        ReplyHandler();
        if (blockRequests_ != requestsBefore)
            ArmTimeout(BlockNumber % BlocksPerSegment == 0 ? SegmentReplyTimeout : ReplyTimeout);
    }
    const int mode = TransferMode;
    if (Timeout == 0 && (mode == Transferring || mode == TransferDone)) {
        if (BlockResendCount < 2) ResendBlockAfterTimeout();
        else GiveUpAfterTimeouts();
    }
    if (Halted()) return;
    switch (TransferMode) {
    case OpenPort:
        if (Link.Open(ComPort, BaudRate) == 1) {
            PortOpen = true;
            TransferMode = StartDownload;
        } else {
            voice_.PortNotOpened(Link.OpenFailure());
            Record.portNotOpened = true;
            ResultCode = PortOpenFailed;
            voice_.Status(RunStatus::UnableToOpenCom, ComPort);
            TransferMode = Idle;
            RunState = EndRun;
            DownloadInProgress = 0;
        }
        break;
    case StartDownload:
        SendDownloadRequest(StartCode);
        RenumberPending = 1;
        ArmTimeout(DownloadRequestTimeout);
        TransferMode = Transferring;
        break;
    default:
        break;
    }
    Tick();
}

void UpdateRun::ResendBlockAfterTimeout() {
    // BlockNumber may name the past-the-end request or a block of an earlier,
    // larger image: only a block wholly inside this image is sent again, but
    // the attempt counts either way so that the give-up still comes.
    if (BlockInsideImage(BlockNumber)) {
        SendBlock(BlockNumber);
        if (recordKind_ >= 0) ++Record.images[recordKind_].resends;
    }
    ArmTimeout(ResendTimeout);
    ++BlockResendCount;
    if (ImageEndReached == 0) {
        Pause(60);
        SendFlushPattern();
        SendFlushPattern();
        Pause(60);
    }
}

void UpdateRun::GiveUpAfterTimeouts() {
    ShowCancelled();
    SendRequest(&DeviceLink::RequestReboot);
    Wait(1000);
    EndCancelledRun();
}

void UpdateRun::EndRunOnUnfinishedPacket() {
    if (!Link.PacketUnfinished() || Halted()) return;
    // A run that already ends in a failure keeps its result.
    if (RunState == EndRun && !ResultPasses(ResultCode)) return;
    // The line took no more of a packet: the appliance holds a cut block and
    // nothing sent now could be read whole, so the run ends where it stands
    // (no reboot request) and never as a pass.
    Record.lineStalled = true;
    ShowCancelled();
    EndCancelledRun();
}

void UpdateRun::ShowCancelled() {
    voice_.Status(RunStatus::TimeoutCancelled);
    voice_.ProgressBar(0);
    voice_.ClearPercent();
}

void UpdateRun::EndCancelledRun() {
    Link.Close();
    TransferMode = Idle;
    RunState = EndRun;
    DownloadInProgress = 0;
    ImageEndReached = 1;
    // Never a pass in the manufacturing log.
    ResultCode = TimeoutCancelled;
}

void UpdateRun::SendRequest(int (DeviceLink::*request)()) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) (Link.*request)();
}

void UpdateRun::SendDownloadRequest(std::uint8_t startCode) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.RequestDownload(startCode);
}

void UpdateRun::SendBlock(int block) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (Halted()) return;
    Link.SendBlockReply(DataCommand, block, ImageBuffer);
    if (recordKind_ >= 0) ++Record.images[recordKind_].blocks;
}

void UpdateRun::SendRepeatAnswer() {
    static constexpr std::uint8_t RepeatAnswer = 0x01;
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.SendBytes(1, &RepeatAnswer);
}

void UpdateRun::SendFlushPattern() {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.SendFlushPattern();
}
