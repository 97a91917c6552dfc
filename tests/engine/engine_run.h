#pragma once
// An update run without the window: a RunHost and a RunReport that record
// what the run told them, and a host thread that serves the run's messages as
// the window thread would.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/run_host.h"
#include "engine/run_report.h"
#include "engine/update_run.h"
#include "platform/message_target.h"

namespace harness {

// One status the run showed, with its number or name where it had one (for an
// image's loading, its kind's report name).
struct ShownStatus {
    RunStatus status;
    int number = 0;
    std::string name;
};

class RecordingHost final : public RunHost {
public:
    explicit RecordingHost(platform::MessageTarget& loop) : loop_(loop) {}

    std::vector<ShownStatus> Statuses() const;
    std::vector<int> BarPositions() const;
    int LastPercent() const;  // -1 once cleared or before any
    int RunsEnded() const;
    int CloseRequests() const;

private:
    void ShowStatus(RunStatus status) override;
    void ShowStatus(RunStatus status, int number) override;
    void ShowStatus(RunStatus status, const char* name) override;
    void ShowStatus(RunStatus status, ImageKind kind) override;
    void ShowProgressBar(int position) override;
    void ShowPercent(int percent) override;
    void ClearPercent() override;
    void ShowTransferProgress(int position, int percent) override;
    void RunEnded() override;
    void CloseAfterRun() override;
    void Add(ShownStatus shown);

    platform::MessageTarget& loop_;
    mutable std::mutex mutex_;
    std::vector<ShownStatus> statuses_;
    std::vector<int> bar_;
    int percent_ = -1;
    int runsEnded_ = 0;
    int closeRequests_ = 0;
};

// One call of RunReport, as a line: "started application app.bin 1280",
// "progress 10", "skipped settings", "not loaded graphics chip g.bin 2",
// "completed", "port 1 not opened: <problem> <device>".
class RecordingReport final : public RunReport {
public:
    std::vector<std::string> Lines() const;

private:
    void KindSkipped(ImageKind kind) override;
    void ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) override;
    void TransferStarted(ImageKind kind, const char* name, unsigned length) override;
    void TransferProgress(int percent) override;
    void PortNotOpened(const platform::CommOpenFailure& failure) override;
    void TransferCompleted() override;
    void Add(std::string line);

    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// An UpdateRun with the recorders on a host thread of its own. The run uses
// the fast time base; its port is COM1 (COMFLASH_COM1).
class EngineRun final : private platform::MessageTarget {
public:
    EngineRun();
    ~EngineRun();
    EngineRun(const EngineRun&) = delete;
    EngineRun& operator=(const EngineRun&) = delete;

    UpdateRun& Run() { return *run_; }
    const RecordingHost& Host() const { return host_; }
    const RecordingReport& Report() const { return report_; }
    // Starts a run as Load does and waits until the host thread has collected its end.
    bool LoadAndWait(std::chrono::seconds limit);

private:
    void Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override;
    // Runs fn on the host thread and waits for it.
    void Invoke(const std::function<void()>& fn);
    void Serve();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> work_;
    bool stopping_ = false;
    int collected_ = 0;  // run ends the host thread has collected
    RecordingHost host_{*this};
    RecordingReport report_;
    std::unique_ptr<UpdateRun> run_;
    std::thread thread_;
};

}  // namespace harness
