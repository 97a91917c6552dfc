#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "engine/command_line_options.h"
#include "engine/progress_printer.h"
#include "engine/run_session.h"
#include "engine/update_run.h"
#include "platform/message_target.h"

// Wakes the station's main thread: a unit has something to show or has
// ended, or a stop was requested (WM_STOP_REQUESTED posted by StopRequests).
class StationEvents final : public platform::MessageTarget {
public:
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    // Any thread: something changed.
    void Signal();
    // Main thread: until something changed or `limit` has passed.
    void Wait(std::chrono::milliseconds limit);
    bool StopRequested() const;

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    bool pending_ = false;
    bool stop_ = false;
};

// What the station shows of a unit at one moment (a copy, taken under the unit's lock).
struct UnitView {
    bool statusSeen = false;
    RunStatus status = RunStatus::Identifying;
    int kind = -1;  // the ImageKind being sent, -1 before the first transfer
    char image[64] = {};
    int percent = 0;
    std::uint8_t product = 0xFF;
    std::uint8_t brand = 0xFF;
    bool ended = false;   // the run told its end
    bool closed = false;  // the run's last call came: its logs are written
    bool lineStalled = false;  // cancelled because the line took no more bytes, not by time-outs
    bool verifying = false;    // --verify: waiting for the appliance after its reboot
    bool verifyEnded = false;  // that wait is over: Collect notes it
};

// How the station words a unit stopped before its run ended.
constexpr const char* UnitStoppedWords = "stopped before the run ended";

// One appliance of a station: a manufacturing run on its own device with its
// own image buffer and logs, shown to the station, never to a window. The
// run calls the host and the report on its DownloadThread; they only note
// what happened (lines to show are queued here, worded by the run's progress
// printer) and wake the station, so a slow standard error never holds up a
// transfer.
class StationUnit final : private RunHost, private RunReport, private LineSink, public UpdateRun {
public:
    struct Setup {
        const char* device;
        std::string name;  // for file names and lines: ttyUSB0, COM5, ...
        int position;      // 1 for the first --port, 2 for the next, ...
        std::uint8_t language;
        bool terminal;  // standard error is a terminal: the table shows progress, not lines
        const char* reportPath;  // --report's file, nullptr for none
        bool requireAllImages;   // --require-all-images
        const RunLabels* labels = nullptr;  // in every --report line; nullptr: none
        // --verify: after the run, a thread of the unit's own waits up to the
        // bound for the appliance to come back and identifies it again.
        bool verify = false;
        std::chrono::milliseconds verifyBound{0};
    };

    StationUnit(const Setup& setup, const CommandLineOptions& switches, StationEvents& events,
                std::mutex& imageLoadLock);
    ~StationUnit() override;

    const std::string& Name() const { return name_; }
    const std::string& Device() const { return device_; }

    // Main thread.
    RunStart Start();
    UnitView View() const;
    // The oldest queued line (without its line end), whole; false when there is none.
    bool TakeLine(std::string& text);
    // Once View().closed: joins the run's thread and notes its outcome.
    // With --verify a run that updated is verified next, on the unit's
    // verify thread (View().verifying); a later call, once
    // View().verifyEnded, joins that. Never waits for the appliance. True
    // once the unit is collected.
    bool Collect();
    // A run its old log kept from starting: nothing was sent.
    void Refused();
    // The unit's end line, once collected (without its line end).
    std::string EndLine() const;
    // A stop request: the run, or its verify, stops where it stands; Reap
    // joins it. A verify that was due or under way counts as stopped.
    void Halt();
    void Reap();
    // Any thread (a stop request's own), at any moment: nothing more reaches
    // the appliance and a verify ends at once.
    void HaltNow();
    // How the run went, once Collected().
    bool Collected() const { return collected_; }
    const RunOutcome& Outcome() const { return session_.Last(); }
    std::uint8_t Product() const { return product_; }
    std::uint8_t Brand() const { return brand_; }
    double Seconds() const { return seconds_; }

private:
    static constexpr int LineSlots = 16;
    static constexpr std::size_t LineRoom = 256;  // kept in each slot: a usual line never allocates

    // RunHost.
    void ShowStatus(RunStatus status) override;
    void ShowStatus(RunStatus status, int number) override;
    void ShowStatus(RunStatus status, const char* name) override;
    void ShowStatus(RunStatus status, ImageKind kind) override;
    void ShowProgressBar(int) override {}
    void ShowPercent(int) override {}
    void ClearPercent() override {}
    void ShowTransferProgress(int, int) override {}
    void RunEnded() override;
    void CloseAfterRun() override;
    // RunReport.
    void KindSkipped(ImageKind kind) override;
    void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) override;
    void TransferStarted(ImageKind kind, const char* name, unsigned length) override;
    void TransferProgress(int percent) override;
    void PortNotOpened(const platform::CommOpenFailure& failure) override;
    void TransferCompleted() override;
    void LogNotKept(const LogFault& fault) override;
    // LineSink, with the lock held: queues one line; a full queue drops it.
    void Line(const char* text) override;

    void Changed();
    // Main thread, once the run's thread is joined: its outcome.
    void NoteRun(bool endSeen);
    // Main thread: the verify's start, shown; false when it ended already
    // (no thread could be made for it).
    bool StartVerify();
    // The verify thread: the wait for the appliance, then its end told.
    void VerifyOnThread();
    void EndVerify();
    // Main thread: the verify thread's end (bounded wait, then the join).
    void JoinVerify();
    // Main thread, the outcome complete: the unit's --report line.
    void Finish();

    std::string name_;
    std::string device_;
    std::string prefix_;   // "ttyUSB0: ", before each of its lines
    std::string logName_;  // MfgLog-ttyUSB0.txt
    bool terminal_;
    StationEvents& events_;
    std::chrono::steady_clock::time_point started_;
    mutable std::mutex lock_;  // view_ and the line queue
    UnitView view_;
    std::string lines_[LineSlots];
    int firstLine_ = 0;
    int lineCount_ = 0;
    bool lineOffered_ = false;  // a line came since the last change told
    ProgressPrinter printer_;
    RunSession session_;
    bool runNoted_ = false;  // the run's thread is joined and its outcome taken
    bool collected_ = false;
    bool verify_ = false;
    std::chrono::milliseconds verifyBound_{0};
    std::atomic<bool> verifyStop_{false};
    std::thread verifier_;
    std::uint8_t product_ = 0xFF;
    std::uint8_t brand_ = 0xFF;
    double seconds_ = 0;
};
