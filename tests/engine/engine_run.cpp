#include "engine_run.h"

#include "engine/run_logs.h"
#include "engine_harness.h"
#include "platform/window_messages.h"

namespace harness {

// --- RecordingHost ---

std::vector<ShownStatus> RecordingHost::Statuses() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return statuses_;
}

std::vector<int> RecordingHost::BarPositions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bar_;
}

int RecordingHost::LastPercent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return percent_;
}

int RecordingHost::RunsEnded() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return runsEnded_;
}

int RecordingHost::CloseRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closeRequests_;
}

void RecordingHost::Add(ShownStatus shown) {
    std::lock_guard<std::mutex> lock(mutex_);
    statuses_.push_back(std::move(shown));
}

void RecordingHost::ShowStatus(RunStatus status) { Add({status, 0, {}}); }
void RecordingHost::ShowStatus(RunStatus status, int number) { Add({status, number, {}}); }
void RecordingHost::ShowStatus(RunStatus status, const char* name) { Add({status, 0, name ? name : ""}); }
void RecordingHost::ShowStatus(RunStatus status, ImageKind kind) { Add({status, 0, ImageKindName(kind)}); }

void RecordingHost::ShowProgressBar(int position) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.push_back(position);
}

void RecordingHost::ShowPercent(int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    percent_ = percent;
}

void RecordingHost::ClearPercent() {
    std::lock_guard<std::mutex> lock(mutex_);
    percent_ = -1;
}

void RecordingHost::ShowTransferProgress(int position, int percent) {
    std::lock_guard<std::mutex> lock(mutex_);
    bar_.push_back(position);
    percent_ = percent;
}

void RecordingHost::RunEnded() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++runsEnded_;
    }
    loop_.Post(WM_RUN_ENDED, 0, 0);
}

void RecordingHost::CloseAfterRun() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closeRequests_;
}

// --- RecordingReport ---

std::vector<std::string> RecordingReport::Lines() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return lines_;
}

void RecordingReport::Add(std::string line) {
    std::lock_guard<std::mutex> lock(mutex_);
    lines_.push_back(std::move(line));
}

void RecordingReport::KindSkipped(ImageKind kind) { Add(std::string("skipped ") + ImageKindName(kind)); }

void RecordingReport::ImageNotLoaded(ImageKind kind, const char* name, ImageProblem problem) {
    Add(std::string("not loaded ") + ImageKindName(kind) + " " + (name ? name : "-") + " " +
        std::to_string(static_cast<int>(problem)));
}

void RecordingReport::TransferStarted(ImageKind kind, const char* name, unsigned length) {
    Add(std::string("started ") + ImageKindName(kind) + " " + name + " " + std::to_string(length));
}

void RecordingReport::TransferProgress(int percent) { Add("progress " + std::to_string(percent)); }

void RecordingReport::TransferCompleted() { Add("completed"); }

void RecordingReport::PortNotOpened(const platform::CommOpenFailure& failure) {
    Add("port " + std::to_string(failure.port) + " not opened: " + std::to_string(static_cast<int>(failure.problem)) +
        " " + failure.device);
}

// --- EngineRun ---

EngineRun::EngineRun() : run_(std::make_unique<UpdateRun>(host_)) {
    NameTestPorts();
    run_->Sleep = &FastSleep;
    run_->WaitForWake = &FastWait;
    run_->Report = &report_;
    run_->LanguageIndex = 0;  // English, the window's choice under an English system
    run_->Link.SetOwnerWindow(this);
    thread_ = std::thread([this] { Serve(); });
}

EngineRun::~EngineRun() {
    // The run's thread reports to the recorders: it goes first, on the thread that started it.
    Invoke([this] { run_->StopDownloadThread(); });
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void EngineRun::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    std::function<void()> item;
    if (message == WM_DATA_ARRIVED) {
        item = [this, wparam, lparam] { run_->OnReceive(wparam, lparam); };
    } else if (message == WM_RUN_ENDED) {
        // As the window does: collect the run, then close its trace.
        item = [this] {
            if (!run_->CollectEndedRun()) return;
            run_->Trace.Close();
            std::lock_guard<std::mutex> lock(mutex_);
            ++collected_;
        };
    } else {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        work_.push_back(std::move(item));
    }
    wake_.notify_all();
}

void EngineRun::Invoke(const std::function<void()>& fn) {
    bool done = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stopping_) return;
        work_.push_back([&] {
            fn();
            std::lock_guard<std::mutex> inner(mutex_);
            done = true;
        });
    }
    wake_.notify_all();
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait(lock, [&] { return done; });
}

void EngineRun::Serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !work_.empty(); });
        if (work_.empty()) return;
        auto item = std::move(work_.front());
        work_.pop_front();
        lock.unlock();
        item();
        wake_.notify_all();
        lock.lock();
    }
}

bool EngineRun::LoadAndWait(std::chrono::seconds limit) {
    int before = 0;
    RunStart start = RunStart::RetryLater;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (start == RunStart::RetryLater && std::chrono::steady_clock::now() < deadline) {
        Invoke([&] {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                before = collected_;
            }
            start = run_->StartRun();
        });
    }
    if (start != RunStart::Started) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    return wake_.wait_until(lock, deadline, [&] { return collected_ > before; });
}

}  // namespace harness
