#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/command_line_options.h"
#include "engine/run_host.h"
#include "engine/run_logs.h"
#include "engine/run_record.h"
#include "engine/run_report.h"
#include "engine/run_voice.h"
#include "platform/comm_device.h"
#include "platform/sleep.h"
#include "platform/wake_event.h"
#include "protocol/device_link.h"
#include "serial/interval_timer.h"

// RunState values: the sequencer's state machine.
enum RunStateValue : std::uint8_t {
    LoadApplication = 0,
    AwaitApplication = 1,
    PrepareGraphics = 2,
    LoadGraphics = 4,
    AwaitGraphics = 5,
    LoadSubsystem = 6,
    FinishUpdate = 7,
    Identify = 8,
    LoadSettings = 9,
    AwaitSettings = 10,
    EndRun = 255,
};

// TransferMode values: one image transfer.
enum TransferModeValue : int {
    Idle = 0,
    OpenPort = 1,
    StartDownload = 2,
    Transferring = 3,
    TransferDone = 4,
};

// ResultCode values; 0 and 7 count as a pass.
enum ResultCodeValue : std::uint8_t {
    UpdateComplete = 0,
    PortOpenFailed = 1,
    InvalidProduct = 2,
    NoProduct = 3,
    NoUpdatePerformed = 4,
    NoUpdateRequired = 7,
    UnsupportedSelection = 8,
    // Not in the appliance's table: a run cancelled after repeated time-outs.
    TimeoutCancelled = 9,
};

constexpr unsigned ImageBufferSize = 389120;  // 3,040 blocks of 128 bytes
constexpr int BlockSize = 128;

struct Reply;
struct ImageStep;  // one image kind's transfer (download_thread.cpp)

// How a press of Load went.
// LogNotRemoved: with the F switch, an old manufacturing log is still there;
// nothing was started, so no script can read its old line as this run's.
enum class RunStart { Started, Busy, RetryLater, NoThread, LogNotRemoved };

// All state of an update run and its DownloadThread; the window (UpdateDialog)
// is one of these and shows what it is told through RunHost.
class UpdateRun {
public:
    explicit UpdateRun(RunHost& host);
    // A run on a comm device of the caller's (one that always opens the same
    // device, say); nullptr leaves the link without one.
    UpdateRun(RunHost& host, std::unique_ptr<platform::CommDevice> device);
    virtual ~UpdateRun();
    UpdateRun(const UpdateRun&) = delete;
    UpdateRun& operator=(const UpdateRun&) = delete;

    // The four own virtual operations, in slot order.
    virtual int OnReceive(std::uintptr_t wparam, std::intptr_t lparam);
    virtual void ReplyHandler();
    virtual void Tick();
    virtual std::uint8_t IdentifyProduct();

    // Run operations.
    void BeginRun();
    // Load: starts a DownloadThread unless one runs or the last one is still ending.
    RunStart StartRun();
    // Window thread, on the DownloadThread's end: joins it; false for a late
    // message of a run already collected.
    bool CollectEndedRun();
    bool LoadImage(const char* name);

    // The sequencer's body, run on the DownloadThread.
    void DownloadThread();
    // Stops a DownloadThread that still runs and joins it (bounded, never forced).
    // The destructor does it; a class that overrides the virtual operations
    // must do it in its own destructor, before its part of the object goes.
    void StopDownloadThread();
    // Any thread, at any moment (a stop request's own thread): from now on no
    // DownloadThread of this object sends or shows anything, and one started
    // later ends at once. The thread is joined as usual, by its owner.
    void HaltForGood();
    // Once the DownloadThread is joined and no run follows soon (a station's
    // finished unit): the image buffer goes, so a long list of units costs
    // the memory of those running; the next BeginRun makes it again.
    void ReleaseImageBuffer();

    // Every real pause of a run (2, 60, 100, 200 ms) goes through here; tests
    // shorten it, the shipped program never changes it.
    void (*Sleep)(unsigned milliseconds) = &platform::SleepMilliseconds;
    // Tick's wait for received bytes, at most the rest of the current tick;
    // true when bytes came. Tests replace it along with the clock.
    bool (*WaitForWake)(platform::WakeEvent& wake, unsigned microseconds) = &platform::WaitForWake;
    // Told what the run does with each image kind and why its port did not
    // open; nullptr for nobody. Set before the run starts.
    RunReport* Report = nullptr;
    // Held while LoadImage reads a file, when set: runs of one program that
    // read the same image files never find one held open by each other.
    std::mutex* ImageLoadLock = nullptr;
    // Identification only: the run ends once identification has decided, and
    // command 22 is noted instead of sent. Set before the run starts.
    bool IdentifyOnly = false;
    // Why the last LoadImage failed (None after one that succeeded).
    ImageProblem LastImageProblem = ImageProblem::None;

    // --- Run fields, in declaration order ---
    CommandLineOptions Options;
    std::atomic<std::uint8_t> ResultCode{0};
    std::atomic<unsigned> WorkerThreadId{0};
    std::string AppImageName;
    std::atomic<std::uint8_t> LanguageIndex{1};
    std::uint8_t OemId = 1;
    std::uint8_t NumberOfSystems = 0;
    std::uint8_t NumberOfUsers = 0;
    std::atomic<std::uint8_t> DataReceived{0};
    std::atomic<std::uint8_t> ImageEndReached{0};
    std::uint8_t InfineonReplySeen = 0;
    std::uint8_t* ImageBuffer = nullptr;  // ImageBufferSize bytes, imageStore_'s
    std::atomic<std::uint8_t> KeepRunning{0};
    std::atomic<std::uint8_t> DownloadInProgress{0};
    std::uint8_t StartCode = 0;
    int RenumberPending = 1;
    std::uint8_t DataCommand = 0;
    std::uint8_t ProductFamily = 0xFF;
    std::uint8_t AppVersion[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t BootVersion[3] = {0xFF, 0xFF, 0xFF};
    std::uint8_t BoardRevision = 0xFF;
    std::uint8_t ProductId = 0xFF;
    std::atomic<std::uint8_t> RunState{EndRun};
    std::uint8_t ProgressPercent = 0;
    std::atomic<int> TransferMode{Idle};
    std::atomic<int> ComPort{1};
    std::atomic<int> ActivityCountdown{0};
    std::atomic<int> Timeout{0};
    unsigned ImageLength = 0;
    int BaudRate = 115200;
    // Signalled when received bytes wait for the DownloadThread; declared
    // before the link, whose receive thread signals it, so it outlives it.
    platform::WakeEvent ReceiveWake;
    DeviceLink Link;
    // Three counted lists: A (count + 8), B (count + 7), C (count + 9).
    std::uint8_t SystemIdLists[27] = {};
    // Set when the F switch's log could not be kept: an old one not removed,
    // or the run's line not written whole.
    std::atomic<bool> ManufacturingLogFailed{false};
    // The block last requested, the time-outs since the last block sent, the
    // images loaded this run and the name of the last one: the run's own.
    int BlockNumber = 0;
    std::uint8_t BlockResendCount = 0;
    std::uint8_t ImagesLoaded = 0;
    std::string CurrentImageName;
    // This run's logs: their names (set before the run starts) and the debug trace.
    RunLogNames LogNames;
    TraceLog Trace;
    // This run as it went; written by its DownloadThread, read once it has been joined.
    RunRecord Record;
    // The device the link opens when it is not COM n's (a station's unit).
    std::string LineDevice;
    // Set when a run was refused for an old manufacturing log still there.
    bool RunRefusedForLog = false;

protected:
    // True once the running DownloadThread has been told to stop: from then on
    // it sends nothing, shows nothing, writes no trace line and ends at once.
    bool Halted() const;
    // Tells the running DownloadThread to stop (it ends within a tick).
    void HaltWorker();

private:
    std::unique_ptr<std::uint8_t[]> imageStore_;
    struct Worker;  // the DownloadThread's thread object and stop flag
    class LineReadWhilePaused;  // the port reads while the DownloadThread pauses

    void ReserveImageBuffer();
    // Sequencer pieces (download_thread.cpp): one step per state.
    void RunStateStep();
    void IdentifyStep();
    void LoadApplicationStep();
    void NoApplicationImage();
    bool ImageHoldsRunningVersion() const;
    void LoadSettingsStep();
    void LoadGraphicsStep();
    void LoadSubsystemStep();
    void FinishUpdateStep();
    // Identification (identify_product.cpp): the requests until every answer
    // had its time, then what the answers say about the product.
    void RequestIdentification();
    void DecideProductId();
    // Starts the transfer of the image just loaded as `name`.
    void BeginImage(const ImageStep& step, const char* name);
    // Moves on to `next` once the image's transfer is done.
    void AwaitImageEnd(RunStateValue next);
    // A graphics chip or subsystem image not loaded, or not named at all.
    void ImageNotFound(ImageKind kind, const std::string& name);
    // The run's result, its trace line and the status that says it, in that order.
    void Conclude(ResultCodeValue result, const char* trace, RunStatus status);
    void CommonTail();
    void StartTransfer();
    void Wait(int ticks);
    // Timeout := ticks, counted from now: the first of them takes a whole tick.
    void ArmTimeout(int ticks);
    void Pause(unsigned milliseconds);
    void GiveUpAfterTimeouts();
    void ResendBlockAfterTimeout();
    // Ends the run when a packet did not reach the line whole.
    void EndRunOnUnfinishedPacket();
    // The two ways a run is cancelled share what the operator sees and how it ends.
    void ShowCancelled();
    void EndCancelledRun();
    void EndRunStep();
    // True for a WM_DATA_ARRIVED of a port opened before this run began.
    bool ArrivalIsStale(unsigned openTag) const;
    // Collects received bytes into the link's packet queue; true if any were
    // there (they count as data received and as activity).
    bool MoveReceivedBytes();

    // The reactions to one decoded reply each (reply_handler.cpp); false
    // leaves the rest of the queue for the next pass.
    bool React(const Reply& reply);
    bool OnBlockRequest(int block);
    void OnVersion(const Reply& reply);
    void OnBootVersion(const Reply& reply);
    void OnSystemIds(const Reply& reply);
    void OnProductId(const Reply& reply);
    void OnInfineonProductId(const Reply& reply);

    // Sends, gated by the stop flag (a halted thread sends nothing).
    void SendRequest(int (DeviceLink::*request)());
    void SendDownloadRequest(std::uint8_t startCode);
    void SendBlock(int block);
    void SendRepeatAnswer();
    void SendFlushPattern();
    bool BlockInsideImage(int block) const;

    // The progress of block `block` in the host and the report.
    void ShowProgress(int block);

    // Records each kind in Record, and reports it through the voice
    // (run_reporting.cpp).
    void ReportSkipped(ImageKind kind);
    void ReportNotLoaded(ImageKind kind, const char* name);
    void ReportStarted(ImageKind kind, const char* name);
    // The current image's transfer is done: the appliance asked past its end.
    void ReportCompleted();
    // Identification is over: what it found goes into the record.
    void RecordIdentity();
    // The image kinds' outcomes, once the run has ended.
    void RecordOutcomes();
    // The adapter behind the port just opened, into the record and the trace
    // (line_record.cpp); late replies said in the trace, once a run.
    void RecordAdapter();
    void TraceIfLate(const LatencySummary& latency);

    // Thread lifetime (update_run.cpp).
    // The DownloadThread is about to tell the host the run ended.
    void MarkRunEnded();
    // Waits (bounded) for the worker to end, then joins it.
    void ReapWorker();

    // Everything the run tells its host and report, and the stop flag.
    RunVoice voice_;
    std::unique_ptr<Worker> worker_;
    // Held by every send and by the halt, so no send starts after the halt
    // (the voice's own gate is the stop flag alone).
    std::mutex sendGate_;
    bool haltedForGood_ = false;  // under sendGate_: the halt outlives the thread's reaping
    bool PortOpen = false;
    unsigned nextWorkerId_ = 1;
    // The open tag of the link when the run began: arrivals tagged with it or
    // an earlier one were posted by an earlier run's port (written by BeginRun, read by OnReceive).
    std::atomic<unsigned> staleArrivalTag_{0};
    // When Tick last counted (or a count-down was armed), in microseconds of
    // IntervalTimer's clock; the next count is due a whole tick later.
    std::uint64_t tickStartUs_ = 0;
    // Block requests taken during a transfer; only they re-arm its time-out.
    unsigned blockRequests_ = 0;
    // The kind being sent, for the record's block counts; -1 between transfers.
    int recordKind_ = -1;
    bool lateTraced_ = false;
};
