#include <cstdio>
#include <cstring>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_trace.h"
#include "engine/update_dialog.h"
#include "platform/window_messages.h"
#include "serial/interval_timer.h"
#include "ui/string_table.h"

namespace {

constexpr int AppTimeout = 200;
constexpr int SettingsTimeout = 200;
constexpr int GraphicsTimeout = 1000;
constexpr int SubsystemTimeout = 100;
constexpr int DownloadRequestTimeout = 700;
constexpr int ReplyTimeout = 500;
constexpr int SegmentReplyTimeout = 15000;  // after block 0 and every 512th block (64 KiB)
constexpr int ResendTimeout = 500;
constexpr int BlocksPerSegment = 512;

}  // namespace

void UpdateDialog::DownloadThread() {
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
    WorkerThreadId = 0;
}

void UpdateDialog::Wait(int ticks) {
    ArmTimeout(ticks);
    while (Timeout != 0 && !Halted()) Tick();
}

void UpdateDialog::ArmTimeout(int ticks) {
    Timeout = ticks;
    tickStartUs_ = IntervalTimer::NowMicroseconds();
}

void UpdateDialog::Pause(unsigned milliseconds) {
    if (!Halted()) Sleep(milliseconds);
}

void UpdateDialog::StartTransfer() { TransferMode = PortOpen ? StartDownload : OpenPort; }

void UpdateDialog::RunStateStep() {
    char status[160];
    switch (RunState) {
    case Identify:
        ProductFamily = IdentifyProduct();
        PortOpen = false;
        if (Halted()) return;
        if (ProductFamily == 0xFF) {
            if (DataReceived) {
                ResultCode = InvalidProduct;
                std::snprintf(status, sizeof status, "%s", LoadString(StrInvalidProduct));
                RUN_TRACE("ERROR:  Invalid product connected!\r\n");
            } else {
                ResultCode = NoProduct;
                std::snprintf(status, sizeof status, "%s", LoadString(StrNoProduct));
                RUN_TRACE("No product connected!\r\n");
            }
            SetStatus(status);
            RunState = EndRun;
            DownloadInProgress = 0;
        } else {
            RunState = LoadApplication;
        }
        break;

    case LoadApplication:
        if (AppImageName.empty()) {
            // Without an answer there is no product to name an image for.
            if (DataReceived) ReportSkipped(ImageKind::Application);
            if (DataReceived) {
                ResultCode = UnsupportedSelection;
                if (Options.OemName[0] == '\0') {
                    RUN_TRACE("Unsupported Application Language Selected\r\n");
                    std::snprintf(status, sizeof status, "%s", TextUnsupportedLanguage);
                } else {
                    RUN_TRACE("Invalid OEM Selected \t\t\t\t - %s\r\n", Options.OemName);
                    std::snprintf(status, sizeof status, TextInvalidOem, Options.OemName);
                }
            } else {
                RUN_TRACE("No product connected!\r\n");
                ResultCode = NoProduct;
                std::snprintf(status, sizeof status, "%s", LoadString(StrNoProduct));
            }
            RunState = EndRun;
            SetStatus(status);
            Pause(200);
        } else if (!LoadImage(AppImageName.c_str())) {
            ReportNotLoaded(ImageKind::Application, AppImageName.c_str());
            RUN_TRACE("Unable to open file:\t\t\t\t- %s\r\n", AppImageName.c_str());
            std::snprintf(status, sizeof status, TextUnableToOpenFile, AppImageName.c_str());
            SetStatus(status);
            Pause(200);
            RunState = LoadSettings;
        } else if (Options.ManufacturingMode && ImageLength >= 15 && ImageBuffer[12] == AppVersion[0] &&
                   ImageBuffer[13] == AppVersion[1] && ImageBuffer[14] == AppVersion[2]) {
            // Only an image that holds bytes 12 to 14 can carry a version.
            RunState = EndRun;
            ResultCode = NoUpdateRequired;
            RUN_TRACE("No Update Required.\r\n");
            ShowStatusString(StrNoUpdatePerformed);
        } else {
            RUN_TRACE("Loading Application File\t\t\t- %s\r\n", AppImageName.c_str());
            StartCode = StartCodeApplication;
            DataCommand = StartCodeApplication + 1;
            ArmTimeout(AppTimeout);
            RunState = AwaitApplication;
            StartTransfer();
            ReportStarted(ImageKind::Application, AppImageName.c_str());
            ShowStatusString(StrLoadingApplication);
        }
        break;

    case AwaitApplication:
        if (TransferMode == TransferDone) {
            Wait(200);
            ArmTimeout(1000);
            RunState = LoadSettings;
        }
        break;

    case LoadSettings: {
        const char* loaded = nullptr;
        ImageProblem problem = ImageProblem::NoSuchFile;
        for (const char* name : SettingsImageCandidates) {
            if (LoadImage(name)) {
                loaded = name;
                break;
            }
            // Absent candidates are how the list works; any other failure is worth saying.
            if (LastImageProblem != ImageProblem::NoSuchFile) {
                problem = LastImageProblem;
                ReportNotLoaded(ImageKind::Settings, name);
            }
        }
        if (loaded) {
            StartCode = StartCodeSettings;
            DataCommand = StartCodeSettings + 1;
            ArmTimeout(SettingsTimeout);
            RunState = AwaitSettings;
            StartTransfer();
            ReportStarted(ImageKind::Settings, loaded);
            ShowStatusString(StrLoadingSettings);
        } else {
            LastImageProblem = problem;
            ReportNotLoaded(ImageKind::Settings, nullptr);
            Pause(200);
            RunState = PrepareGraphics;
        }
        break;
    }

    case AwaitSettings:
        if (TransferMode == TransferDone) {
            Wait(200);
            ArmTimeout(1000);
            RunState = PrepareGraphics;
        }
        break;

    case PrepareGraphics:
        RunState = LoadGraphics;
        ArmTimeout(1000);
        break;

    case LoadGraphics: {
        const std::string name = FirmwareCatalogue::GraphicsChipImage(ProductFamily, OemId);
        if (OemId <= 9) RUN_TRACE("Attempting to find Graphics Chip File\t\t- %s\r\n", name.c_str());
        if (LoadImage(name.c_str())) {
            RUN_TRACE("Loading Graphics Chip File\t\t\t- %s\r\n", name.c_str());
            StartCode = StartCodeGraphicsChip;
            DataCommand = StartCodeGraphicsChip + 1;
            ArmTimeout(GraphicsTimeout);
            RunState = AwaitGraphics;
            StartTransfer();
            ReportStarted(ImageKind::GraphicsChip, name.c_str());
            ShowStatusString(StrLoadingGraphics);
        } else {
            if (OemId > 9 || name.empty()) ReportSkipped(ImageKind::GraphicsChip);
            else ReportNotLoaded(ImageKind::GraphicsChip, name.c_str());
            RUN_TRACE("Unable to open file:\t\t\t\t- %s\r\n", name.c_str());
            RunState = LoadSubsystem;
        }
        break;
    }

    case AwaitGraphics:
        if (TransferMode == TransferDone) {
            Wait(200);
            ArmTimeout(1000);
            RunState = LoadSubsystem;
        }
        break;

    case LoadSubsystem: {
        const std::string name = FirmwareCatalogue::SubsystemImage(ProductFamily, OemId);
        if (OemId > 9) ResultCode = InvalidProduct;
        else RUN_TRACE("Attempting to find Subsystem File\t\t- %s\r\n", name.c_str());
        if (LoadImage(name.c_str())) {
            StartCode = StartCodeSubsystem;
            DataCommand = StartCodeSubsystem + 1;
            RUN_TRACE("Loading SubSystem File\t\t\t\t- %s\r\n", name.c_str());
            RunState = FinishUpdate;
            StartTransfer();
            ArmTimeout(SubsystemTimeout);
            ReportStarted(ImageKind::Subsystem, name.c_str());
            ShowStatusString(StrLoadingSubsystem);
        } else {
            if (OemId > 9 || name.empty()) ReportSkipped(ImageKind::Subsystem);
            else ReportNotLoaded(ImageKind::Subsystem, name.c_str());
            RUN_TRACE("Unable to open file:\t\t\t\t- %s\r\n", name.c_str());
            RunState = FinishUpdate;
            TransferMode = TransferDone;
        }
        break;
    }

    case FinishUpdate:
        if (TransferMode != TransferDone) break;
        Wait(200);
        SendRequest(&DeviceLink::RequestReboot);
        ShowStatusString(StrRebooting);
        Wait(200);
        SendRequest(&DeviceLink::RequestReboot);
        Wait(100);
        if (Halted()) return;
        if (ImagesLoaded != 0) {
            ShowStatusString(StrRebooting);
            ImagesLoaded = 0;
            ProductFamily = 0xFF;
            PortOpen = false;
            ProgressPercent = 100;
            std::snprintf(status, sizeof status, "%d%%", 100);
            ShowPercentText(status);
        }
        Link.Close();
        if (ProgressPercent == 100) {
            ResultCode = UpdateComplete;
            RUN_TRACE("Update Complete\r\n");
            ShowStatusString(StrUpdateComplete);
        } else {
            ResultCode = NoUpdatePerformed;
            RUN_TRACE("No Update Performed\r\n");
            ShowStatusString(StrNoUpdatePerformed);
        }
        TransferMode = Idle;
        RunState = EndRun;
        break;

    default:
        // Values that are never entered: end the run rather than spin.
        RunState = EndRun;
        break;
    }
}

void UpdateDialog::EndRunStep() {
    Link.Close();
    TransferMode = Idle;
    DownloadInProgress = 0;
    ImageEndReached = 1;
    MarkRunEnded();
    if (platform::Window* w = GetWindow()) w->Post(WM_RUN_ENDED, 0, 0);
    if (Options.ManufacturingMode) {
        if (!WriteManufacturingLog(ResultCode)) ManufacturingLogFailed = true;
        // No download is in progress any more, so this closes without asking.
        OnCancel();
    }
}

bool UpdateDialog::MoveReceivedBytes() {
    // What the driver holds is read here, without waiting for the window
    // thread's turn; its own read of the same arrival then finds nothing.
    Link.ReadForWorker();
    if (!Link.ReceiveQueueHasBytes()) return false;
    ActivityCountdown = 1;
    Link.MoveReceivedBytes(Link.PacketQueue);
    return true;
}

bool UpdateDialog::WholeReplyQueued() {
    ByteQueue& queue = Link.PacketQueue;
    if (queue.Count() == 0) return false;
    if (queue.Count() > queue.Peek()) return true;
    // A full queue whose first reply is still incomplete can never complete
    // (a length of 255 needs 256 bytes): drop it instead of wedging the run.
    if (queue.Count() == ByteQueue::Capacity) queue.Discard();
    return false;
}

void UpdateDialog::CommonTail() {
    // Bytes first, then the reply: a request is answered in the pass that took
    // it in. Only a block request re-arms the transfer's time-out; noise on
    // the line, whole replies of other codes included, never does.
    MoveReceivedBytes();
    if (WholeReplyQueued()) {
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
            ResultCode = PortOpenFailed;
            ShowStatusString(StrUnableToOpenCom, ComPort);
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

void UpdateDialog::ResendBlockAfterTimeout() {
    // BlockNumber may name the past-the-end request or a block of an earlier,
    // larger image: only a block wholly inside this image is sent again, but
    // the attempt counts either way so that the give-up still comes.
    if (BlockInsideImage(BlockNumber)) SendBlock(BlockNumber);
    ArmTimeout(ResendTimeout);
    ++BlockResendCount;
    if (ImageEndReached == 0) {
        Pause(60);
        SendFlushPattern();
        SendFlushPattern();
        Pause(60);
    }
}

void UpdateDialog::GiveUpAfterTimeouts() {
    SetStatus(TextTimeoutCancelled);
    ShowProgressBar(0);
    ShowPercentText("");
    SendRequest(&DeviceLink::RequestReboot);
    Wait(1000);
    Link.Close();
    TransferMode = Idle;
    RunState = EndRun;
    DownloadInProgress = 0;
    ImageEndReached = 1;
    // Never a pass in the manufacturing log.
    ResultCode = TimeoutCancelled;
}

void UpdateDialog::EndRunOnUnfinishedPacket() {
    if (!Link.PacketUnfinished() || Halted()) return;
    // A run that already ends in a failure keeps its result.
    if (RunState == EndRun && ResultCode != UpdateComplete && ResultCode != NoUpdateRequired) return;
    // The line took no more of a packet: the appliance holds a cut block and
    // nothing sent now could be read whole, so the run ends where it stands
    // (no reboot request) and never as a pass.
    SetStatus(TextTimeoutCancelled);
    ShowProgressBar(0);
    ShowPercentText("");
    Link.Close();
    TransferMode = Idle;
    RunState = EndRun;
    DownloadInProgress = 0;
    ImageEndReached = 1;
    ResultCode = TimeoutCancelled;
}

void UpdateDialog::SendRequest(int (DeviceLink::*request)()) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) (Link.*request)();
}

void UpdateDialog::SendDownloadRequest(std::uint8_t startCode) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.RequestDownload(startCode);
}

void UpdateDialog::SendBlock(int block) {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.SendBlockReply(DataCommand, block, ImageBuffer);
}

void UpdateDialog::SendRepeatAnswer() {
    static constexpr std::uint8_t RepeatAnswer = 0x01;
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.SendBytes(1, &RepeatAnswer);
}

void UpdateDialog::SendFlushPattern() {
    std::lock_guard<std::mutex> gate(sendGate_);
    if (!Halted()) Link.SendFlushPattern();
}
