/*
 * Lets tests drive the serial code without hardware, either through a real pseudo-terminal or
 * through a scripted device. In the fake device, fields set by the test decide the answers, while
 * the calls made on it are logged as text for later comparison. Its event wait sleeps until a mask
 * change or a cancel arrives from another thread. The window thread runs queued messages one at a
 * time through a handler. Both classes pair one mutex with one condition variable, so a test can
 * block until the other thread reaches a known point instead of sleeping.
 */
#pragma once
// Test stand-ins for the serial link: a pseudo-terminal named as a COM port,
// a window thread that serves posted messages, a scriptable comm device and a
// capture of the debug output.
#include <stdlib.h>
#if !defined(_WIN32)
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>
#endif

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/comm_device.h"
#include "platform/message_target.h"

namespace serial_test {

constexpr auto LongWait = std::chrono::seconds(20);  // generous: only ever hit on failure

#if !defined(_WIN32)
// A pseudo-terminal whose slave is COM<port> (through COMFLASH_COM<port>).
class Pty {
public:
    // If openpty fails, the object still exists with master_ at -1, an empty name and no
    // environment variable set.
    explicit Pty(int port = 1) : port_(port) {
        int slave = -1;
        char name[128] = {};
        if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return;
        }
        termios raw{};
        tcgetattr(slave, &raw);
        // Raw mode turns off echo, line buffering and carriage return translation; without it,
        // binary bytes such as 0d could reach the other end changed.
        cfmakeraw(&raw);
        tcsetattr(slave, TCSANOW, &raw);
        close(slave);  // the port under test is the only holder of the slave
        name_ = name;
        setenv(Variable().c_str(), name, 1);
    }
    ~Pty() {
        unsetenv(Variable().c_str());
        if (master_ >= 0) close(master_);
    }
    // The destructor closes the descriptor and unsets the variable, so a copy would do both twice.
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    int Master() const { return master_; }
    const std::string& Name() const { return name_; }

    void Send(const std::vector<std::uint8_t>& bytes) const {
        // A short write counts as a failure and is not retried. The assertion leaves Send, not the
        // test that called it.
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    // Reads exactly `count` bytes from the master, waiting at most LongWait.
    std::vector<std::uint8_t> Receive(std::size_t count) const {
        std::vector<std::uint8_t> bytes;
        const auto deadline = std::chrono::steady_clock::now() + LongWait;
        while (bytes.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd item{master_, POLLIN, 0};
            // The 100 ms limit brings the loop back to its deadline check even when nothing
            // arrives.
            if (poll(&item, 1, 100) <= 0) continue;
            std::uint8_t buffer[512];
            // The read is capped at what is still needed, so later bytes stay queued for the next
            // call. For a count of 600 the first read asks for 512 bytes; if it gets them all, the
            // next asks for 88.
            const ssize_t got = read(master_, buffer, std::min(sizeof buffer, count - bytes.size()));
            if (got > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        }
        // On timeout this returns fewer bytes than asked and records no failure, so the caller has
        // to compare the result.
        return bytes;
    }
    // True when nothing more is waiting on the master right now.
    bool NothingWaiting() const {
        pollfd item{master_, POLLIN, 0};
        // A hangup is also an event to poll, so this is meaningful while something holds the slave
        // open.
        return poll(&item, 1, 0) == 0;
    }
    termios Settings() const {
        termios settings{};
        // On Linux a query on the master reports the slave's settings, which shows the test what
        // the port has configured.
        tcgetattr(master_, &settings);
        return settings;
    }

private:
    std::string Variable() const { return "COMFLASH_COM" + std::to_string(port_); }
    int port_;
    int master_ = -1;
    std::string name_;
};
#endif


// A window thread: serves posted messages in order with `handler`.
class WindowThread : public platform::MessageTarget {
public:
    explicit WindowThread(std::function<void(unsigned)> handler) : handler_(std::move(handler)) {
        // The thread starts in the body, after the members Run uses have been constructed.
        thread_ = std::thread([this] { Run(); });
    }
    ~WindowThread() {
        {
            std::lock_guard<std::mutex> guard(lock_);
            // Set under the lock so that Run cannot miss it between testing its condition and
            // going to sleep. A handler already running finishes before the join returns.
            stop_ = true;
        }
        changed_.notify_all();
        thread_.join();
    }
    void Post(unsigned message, std::uintptr_t, std::intptr_t) override {
        {
            std::lock_guard<std::mutex> guard(lock_);
            queue_.push_back(message);
            ++posted_;
        }
        // Run and the waiting test threads share this condition variable; waking a single thread
        // could pick the wrong one.
        changed_.notify_all();
    }
    int Posted() {
        std::lock_guard<std::mutex> guard(lock_);
        return posted_;
    }
    // Waits until `done` holds after a handled message (or LongWait passed).
    bool WaitUntil(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> guard(lock_);
        // The condition runs with lock_ held, so it must not call Post, Posted or WaitForPosts on
        // this object, which would lock the same mutex again. It is tested again after a post too,
        // not just after a handled message.
        return changed_.wait_for(guard, LongWait, [&] { return done(); });
    }
    bool WaitForPosts(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        // Counts messages posted, not handled: after two posts a wait for 2 succeeds even if the
        // handler has not run yet.
        return changed_.wait_for(guard, LongWait, [&] { return posted_ >= count; });
    }

private:
    void Run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            changed_.wait(guard, [&] { return stop_ || !queue_.empty(); });
            // Stopping is tested before the queue, so messages still waiting at destruction are
            // dropped.
            if (stop_) return;
            const unsigned message = queue_.front();
            queue_.pop_front();
            // The handler runs unlocked so that it can post further messages itself.
            guard.unlock();
            handler_(message);
            // Taking the lock again before the notification also makes what the handler wrote
            // visible to a condition tested in WaitUntil.
            guard.lock();
            ++handled_;
            changed_.notify_all();
        }
    }

    std::function<void(unsigned)> handler_;
    std::mutex lock_;
    std::condition_variable changed_;
    std::deque<unsigned> queue_;
    int posted_ = 0;
    int handled_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// Captures what the serial link sends to the debug output.
class DebugCapture {
public:
    DebugCapture() {
        setenv("COMFLASH_DEBUG", "1", 1);
        // GoogleTest allows one stderr capture at a time, so two of these objects must not be
        // capturing together.
        testing::internal::CaptureStderr();
    }
    std::string Text() {
        if (!taken_) {
            // The first call ends the capture; later calls return the stored text, without
            // anything printed since.
            text_ = testing::internal::GetCapturedStderr();
            taken_ = true;
            unsetenv("COMFLASH_DEBUG");
        }
        return text_;
    }
    // Ends the capture even if the test never asked for the text, so stderr is restored.
    ~DebugCapture() { Text(); }

private:
    bool taken_ = false;
    std::string text_;
};

struct FakeTransfer : platform::CommTransfer {
    bool busy = false;
};

// A comm device whose answers the test sets; records what the port asks of it.
class FakeCommDevice : public platform::CommDevice {
public:
    // Scripted answers.
    platform::CommOpenResult openResult = platform::CommOpenResult::Opened;
    platform::CommIo startWriteResult = platform::CommIo::Completed;
    platform::CommIo pollResult = platform::CommIo::Completed;
    // Copied by StartWrite, so a change made during a write affects the next one.
    int pendingPolls = 0;            // polls answering Pending before pollResult
    // Must not exceed the size of the write, because the subtraction is unsigned. With 3 here, a
    // write of 10 bytes reports 7.
    std::uint32_t shortWrite = 0;    // bytes fewer than asked that a write reports
    std::uint32_t failedAfter = 0;   // bytes on the line before a write that fails at once
    int failedWaits = 0;             // WaitEvent fails this often first
    int ignoredMaskChanges = 0;      // mask changes that do not end a pending wait
    int setStateResult = 1;

    // Records.
    std::vector<std::string> calls;
    std::vector<std::vector<std::uint8_t>> writes;
    platform::CommLineSettings lastSettings;
    int cancels = 0;
    int transferWaits = 0;
    std::vector<std::uint32_t> waitLimits;
    int waitCalls = 0;
    int waitCancels = 0;
    bool open = false;

    std::unique_ptr<platform::CommTransfer> CreateTransfer() override { return std::make_unique<FakeTransfer>(); }
    platform::CommOpenResult Open(int port) override {
        Record("Open " + std::to_string(port));
        std::lock_guard<std::mutex> guard(lock_);
        open = openResult == platform::CommOpenResult::Opened;
        return openResult;
    }
    bool IsOpen() const override {
        std::lock_guard<std::mutex> guard(lock_);
        return open;
    }
    void Close() override {
        Record("Close");
        std::lock_guard<std::mutex> guard(lock_);
        open = false;
    }
    int SetEventMask(std::uint32_t mask) override {
        Record("SetEventMask " + std::to_string(mask));
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++maskChanges_;
        }
        changed_.notify_all();
        return 1;
    }
    int WaitEvent(std::uint32_t* events) override {
        std::unique_lock<std::mutex> guard(lock_);
        // The call is counted and the counters below are copied under one hold of the lock. Once
        // WaitForWaitCalls has seen a wait that does not fail at once, a later cancel is therefore
        // sure to reach it.
        ++waitCalls;
        changed_.notify_all();
        if (failedWaits > 0) {
            --failedWaits;
            return 0;
        }
        const unsigned seen = maskChanges_;
        // The wait compares against this copy, so a cancel made before the wait began does not end
        // it.
        const int cancelsSeen = waitCancels;
        changed_.wait(guard, [&] {
            if (waitCancels != cancelsSeen) return true;
            if (maskChanges_ == seen) return false;
            if (ignoredMaskChanges > 0) {
                ignoredMaskChanges -= static_cast<int>(maskChanges_ - seen);
                if (ignoredMaskChanges >= 0) return false;
            }
            return true;
        });
        if (waitCancels != cancelsSeen) return 0;  // a cancelled wait fails
        *events = 0;
        return 1;
    }
    void CancelWait() override {
        Record("CancelWait");
        {
            std::lock_guard<std::mutex> guard(lock_);
            ++waitCancels;
        }
        changed_.notify_all();
    }
    void SetIgnoredMaskChanges(int count) {
        std::lock_guard<std::mutex> guard(lock_);
        ignoredMaskChanges = count;
    }
    // Waits until the receive thread has made at least `count` waits.
    bool WaitForWaitCalls(int count) {
        std::unique_lock<std::mutex> guard(lock_);
        return changed_.wait_for(guard, LongWait, [&] { return waitCalls >= count; });
    }
    int SetQueueSizes(std::uint32_t input, std::uint32_t output) override {
        Record("SetQueueSizes " + std::to_string(input) + " " + std::to_string(output));
        return 1;
    }
    int Purge(std::uint32_t flags) override {
        Record("Purge " + std::to_string(flags));
        return 1;
    }
    int SetTimeouts(const platform::CommTimeouts& t) override {
        Record("SetTimeouts " + std::to_string(t.ReadIntervalTimeout) + " " +
               std::to_string(t.ReadTotalTimeoutMultiplier) + " " + std::to_string(t.ReadTotalTimeoutConstant) +
               " " + std::to_string(t.WriteTotalTimeoutMultiplier) + " " +
               std::to_string(t.WriteTotalTimeoutConstant));
        return 1;
    }
    int ClearErrors(std::uint32_t* errors, platform::CommStatus* status) override {
        Record(status ? "ClearErrors status" : "ClearErrors");
        if (errors) *errors = 0;
        if (status) {
            *status = {};
            std::lock_guard<std::mutex> guard(lock_);
            status->cbInQue = static_cast<std::uint32_t>(received_.size());
        }
        return 1;
    }
    // Bytes that came in on the line: the status counts them and reads take them.
    void Arrive(const std::vector<std::uint8_t>& bytes) {
        // Arriving bytes do not wake WaitEvent; the receiving side finds them through ClearErrors
        // or StartRead.
        std::lock_guard<std::mutex> guard(lock_);
        received_.insert(received_.end(), bytes.begin(), bytes.end());
    }
    int GetLineSettings(platform::CommLineSettings& settings) override {
        Record("GetLineSettings");
        std::lock_guard<std::mutex> guard(lock_);
        settings = lastSettings;
        return 1;
    }
    int SetLineSettings(const platform::CommLineSettings& settings) override {
        Record("SetLineSettings");
        std::lock_guard<std::mutex> guard(lock_);
        // Stored whatever result is scripted, so a test can inspect settings that were refused.
        lastSettings = settings;
        return setStateResult;
    }
    int SetControlLines(const platform::CommLineSettings& settings) override {
        Record("SetControlLines " + std::to_string(settings.fDtrControl) + " " +
               std::to_string(settings.fRtsControl));
        return 1;
    }
    platform::CommIo StartWrite(platform::CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                                std::uint32_t* written) override {
        auto& transfer = static_cast<FakeTransfer&>(record);
        EXPECT_FALSE(transfer.busy) << "a write reused a record that a transfer still holds";
        Record("StartWrite");
        writes.emplace_back(bytes, bytes + count);
        polls_ = pendingPolls;
        asked_ = count;
        // A pending start leaves the written count untouched; PollTransfer fills it in on
        // completion.
        if (startWriteResult == platform::CommIo::Completed) *written = count - shortWrite;
        if (startWriteResult == platform::CommIo::Failed) *written = failedAfter;
        transfer.busy = startWriteResult == platform::CommIo::Pending;
        return startWriteResult;
    }
    platform::CommIo StartRead(platform::CommTransfer&, std::uint8_t* buffer, std::uint32_t count,
                               std::uint32_t* read) override {
        std::lock_guard<std::mutex> guard(lock_);
        *read = 0;
        // Takes the oldest bytes first and completes even when there are none. With 5 bytes
        // queued, reads of 3 return 3, 2 and then 0.
        while (*read < count && !received_.empty()) {
            buffer[(*read)++] = received_.front();
            received_.pop_front();
        }
        ++reads;
        return platform::CommIo::Completed;
    }
    int Reads() {
        std::lock_guard<std::mutex> guard(lock_);
        return reads;
    }
    platform::CommIo PollTransfer(platform::CommTransfer& record, std::uint32_t* transferred,
                                  std::uint8_t*) override {
        auto& transfer = static_cast<FakeTransfer&>(record);
        // With pendingPolls at 2, the first two polls answer Pending and the third gives
        // pollResult.
        if (polls_ > 0) {
            --polls_;
            return platform::CommIo::Pending;
        }
        if (pollResult == platform::CommIo::Completed) *transferred = asked_ - shortWrite;
        transfer.busy = pollResult == platform::CommIo::Pending;
        return pollResult;
    }
    // A bounded wait: each call stands for one wake-up of the driver, and
    // moves the stepping clock of the caller like any other query.
    platform::CommIo WaitTransfer(platform::CommTransfer& record, std::uint32_t milliseconds,
                                  std::uint32_t* transferred) override {
        ++transferWaits;
        waitLimits.push_back(milliseconds);
        // Returns without sleeping and uses up the same pending count as a plain poll; the limit
        // is just recorded.
        return PollTransfer(record, transferred, nullptr);
    }
    bool TransferBusy(platform::CommTransfer& record) override { return static_cast<FakeTransfer&>(record).busy; }
    void CancelTransfer(platform::CommTransfer& record) override {
        Record("CancelTransfer");
        ++cancels;
        static_cast<FakeTransfer&>(record).busy = false;
    }

    std::vector<std::string> Calls() {
        std::lock_guard<std::mutex> guard(lock_);
        return calls;
    }

private:
    void Record(const std::string& call) {
        // Takes lock_ itself, so callers must record before locking, as std::mutex cannot be
        // locked twice by one thread.
        std::lock_guard<std::mutex> guard(lock_);
        calls.push_back(call);
    }
    mutable std::mutex lock_;
    std::condition_variable changed_;
    unsigned maskChanges_ = 0;
    std::deque<std::uint8_t> received_;
    int reads = 0;
    int polls_ = 0;
    std::uint32_t asked_ = 0;
};

}  // namespace serial_test
