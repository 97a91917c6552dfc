/*
 * Updates units in several slots at once, one thread per slot, until a stop is requested. Each
 * slot thread repeats one cycle: resolve its device name, claim the device, probe it, run one
 * StationUnit, wait until the unit is gone and give up the claim. Slot threads never write to the
 * display; they queue lines and change a view under their own lock, then signal the main thread's
 * events. The loop in RunFixture collects both and does the drawing. The claims, the run counter
 * and the report lock are common to all slots, so they have to outlive every slot thread.
 */
#include "station/fixture.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/identify_probe.h"
#include "engine/run_outcome.h"
#include "platform/console.h"
#include "platform/device_watch.h"
#include "platform/record_file.h"
#include "platform/stop_requests.h"
#include "platform/window_messages.h"
#include "station/station_unit.h"
#include "station/terminal_board.h"

namespace {

// Between two identifications of an empty slot, and between two looks at a
// slot whose unit has not been taken away.
constexpr std::chrono::milliseconds SlotPause(1000);

// Escapes quotes, backslashes and control characters; every other byte is copied as it is, so
// UTF-8 text stays UTF-8. For example, a"b becomes "a\"b" with its outer quotes.
std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        // Plain char may be signed: a byte such as 0xC3 would then be negative, pass the test for
        // less than 0x20 and be escaped as a control character.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (u < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", u);
            out += escape;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

std::string Timestamp() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    char text[32] = {};
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
    return text;
}

// Which device each slot holds now: a slot takes a device only when no
// other slot holds it or is bound to it by its name.
class Claims {
public:
    // Copies the name pointers, not their text, so the strings must outlive this object. Each slot
    // starts with a default identity, which stands for holding nothing.
    explicit Claims(const std::vector<const char*>& names) : names_(names), held_(names.size()) {}

    // The checks and the claim happen under one lock; otherwise two slots could both find a device
    // free and both take it.
    bool Take(std::size_t slot, const platform::DeviceIdentity& device) {
        std::lock_guard<std::mutex> hold(lock_);
        for (std::size_t other = 0; other < names_.size(); ++other) {
            if (other == slot) continue;
            // This catches a device that another slot still holds although that slot's name now
            // leads elsewhere. Entries that are not present belong to slots holding nothing and
            // are passed over.
            if (held_[other].present && held_[other] == device) return false;
            // While two names lead to the same device, each slot refuses it because of the other,
            // so neither of them updates it.
            if (platform::ResolveDevice(names_[other]) == device) return false;
        }
        held_[slot] = device;
        return true;
    }
    void Release(std::size_t slot) {
        std::lock_guard<std::mutex> hold(lock_);
        held_[slot] = platform::DeviceIdentity();
    }

private:
    std::mutex lock_;
    std::vector<const char*> names_;
    std::vector<platform::DeviceIdentity> held_;
};

// What every slot shares: the setup, the claims, the sequence of units and
// where the main thread is woken to show what happened.
struct FixtureShared {
    // RunFixture fills this struct by position, so a member added or moved here must be matched
    // there.
    const StationSetup& setup;
    Claims claims;
    // Counts the runs of all slots together; it is incremented before use, so the first run is
    // number 1.
    std::atomic<unsigned long long> sequence{0};
    std::mutex imageLoadLock;
    std::mutex reportLock;
    StationEvents& mainEvents;
    bool terminal;  // standard error is a terminal: the board shows each percent
};

// Without a report path nothing is written, and "-" means standard output. The line end is added
// here, so callers pass the line without one. The lock lets one slot at a time write, since slots
// start and finish in any order.
void AppendReportLine(FixtureShared& shared, const std::string& line) {
    const char* path = shared.setup.reportPath;
    if (path == nullptr) return;
    const std::string text = line + "\n";
    char reason[256];
    std::lock_guard<std::mutex> hold(shared.reportLock);
    if (std::strcmp(path, "-") == 0) platform::WriteRecordToStandardOutput(text.data(), text.size(), reason, sizeof reason);
    else platform::AppendRecord(path, text.data(), text.size(), reason, sizeof reason);
}

// One device name, the thread that serves it and what the main thread may read of it. lock_ covers
// lines_ and view_; the counters and the stop flag are atomic. events_ is what the slot's thread
// sleeps on, so a stop, a device change and the running unit's events all go through one object.
class Slot {
public:
    Slot(FixtureShared& shared, std::size_t index, std::string name)
        : shared_(shared), index_(index), device_(shared.setup.devices[index]), name_(std::move(name)) {
        view_.name = name_;
    }
    // Joins before any member is destroyed, because the thread uses them through this.
    ~Slot() { Stop(); }

    // To be called at most once: assigning to a std::thread that is still joinable ends the
    // program. The thread keeps this pointer, so a Slot must stay at its address; Slots therefore
    // holds pointers.
    bool Start() {
        thread_ = std::thread([this] { Loop(); });
        return true;
    }
    // Any thread: the slot ends what it does and its thread ends.
    void RequestStop() {
        // The flag is set before the signal, so a thread woken by it finds the stop already there.
        stop_ = true;
        events_.Signal();
    }
    void Wake() { events_.Signal(); }
    // Can be repeated, and also works for a slot that was never started, since only a joinable
    // thread is joined. It must not run on the slot's own thread, which cannot join itself.
    void Stop() {
        RequestStop();
        if (thread_.joinable()) thread_.join();
    }
    // Main thread: the lines that came since the last call.
    void TakeLines(std::deque<std::string>& into) {
        std::lock_guard<std::mutex> hold(lock_);
        while (!lines_.empty()) {
            into.push_back(std::move(lines_.front()));
            lines_.pop_front();
        }
    }
    const std::string& Name() const { return name_; }
    int Passed() const { return passed_; }
    int Failed() const { return failed_; }
    FixtureSlotView View() {
        std::lock_guard<std::mutex> hold(lock_);
        return view_;
    }

private:
    using State = FixtureSlotView::State;

    bool Stopping() const { return stop_; }

    // Update calls this on every pass, so an unchanged view returns early: 41 percent shown twice
    // wakes the main thread once. The signal is sent after the lock is released, so the woken
    // thread need not wait for it.
    void Show(State state, int percent = 0) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            if (view_.state == state && view_.percent == percent) return;
            view_.state = state;
            view_.percent = percent;
        }
        shared_.mainEvents.Signal();
    }

    void Say(const std::string& text) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(name_ + ": " + text);
        }
        shared_.mainEvents.Signal();
    }

    // Lasts up to SlotPause but ends early on a signal, so the callers test their conditions again
    // afterwards instead of relying on time having passed.
    void Pause() { events_.Wait(SlotPause); }

    // Slot numbers shown outside count from 1, so index 0 is probed as slot 1. Only a probe status
    // of 0 counts as an answer.
    bool Answers() {
        const RunRecord record = ProbeAppliance(static_cast<int>(index_) + 1, device_, shared_.setup.language,
                                                shared_.setup.switches, nullptr, &stop_);
        return ProbeStatus(record.identity, record.portNotOpened) == 0;
    }

    void Loop() {
        while (!Stopping()) {
            const platform::DeviceIdentity device = platform::ResolveDevice(device_);
            // Take is reached only with a device that is present. When this branch is entered no
            // claim was made, so there is none to release.
            if (!device.present || !shared_.claims.Take(index_, device)) {
                Pause();
                continue;
            }
            if (!Answers()) {
                // The claim is held during the probe, so no other slot probes the same device
                // meanwhile. It is released before the pause, not after it, so the device is not
                // kept for nothing.
                shared_.claims.Release(index_);
                Pause();
                continue;
            }
            // A stop may have come during the probe; no run is started then.
            if (!Stopping()) {
                const bool passed = Update(device);
                Show(passed ? State::Passed : State::Failed);
                Say(std::string(passed ? "passed" : "failed") + " - remove unit");
                // The claim is still held here, so no other slot can take the finished unit while
                // it waits to be removed.
                WaitGone(device);
                if (!Stopping()) {
                    Show(State::Waiting);
                    Say("waiting");
                }
            }
            shared_.claims.Release(index_);
        }
    }

    // Tells Update when a change of the device behind the name no longer ends the run. The status
    // is looked at only once statusSeen is set.
    static bool Rebooting(const UnitView& view) {
        if (view.verifying || view.ended) return true;
        return view.statusSeen && (view.status == RunStatus::Rebooting || view.status == RunStatus::UpdateComplete ||
                                   view.status == RunStatus::NoUpdatePerformed);
    }

    // One unit, as a single /F run; true when it passed.
    bool Update(const platform::DeviceIdentity& device) {
        // Kept in a local because other slots go on counting: if this run is 5 and another slot
        // starts run 6, the end line here still says 5 and pairs with its start line.
        const unsigned long long sequence = ++shared_.sequence;
        AppendReportLine(shared_, FixtureStartLine(static_cast<int>(index_) + 1, device_, sequence));
        Say("unit found (run " + std::to_string(sequence) + ")");
        Show(State::Identifying);
        const StationUnit::Setup setup{device_,
                                       name_,
                                       static_cast<int>(index_) + 1,
                                       shared_.setup.language,
                                       shared_.terminal,
                                       shared_.setup.reportPath,
                                       shared_.setup.requireAllImages,
                                       &shared_.setup.labels,
                                       shared_.setup.verify,
                                       shared_.setup.verifyBound};
        // The unit gets this slot's own events_, the same object the loop below waits on.
        auto unit = std::make_unique<StationUnit>(setup, shared_.setup.switches, events_, shared_.imageLoadLock);
        const RunStart started = unit->Start();
        // A start that did not succeed is settled before the loop: LogNotRemoved by Refused, every
        // other refusal by Reap.
        if (started == RunStart::LogNotRemoved) unit->Refused();
        else if (started != RunStart::Started) unit->Reap();
        while (!unit->Collected()) {
            Forward(*unit);
            const UnitView view = unit->View();
            // Verifying is tested first, so it wins over a percentage. While kind is negative
            // neither branch applies and the slot goes on showing "identifying".
            if (view.verifying) Show(State::Verifying);
            else if (view.kind >= 0 && !view.ended) Show(State::Sending, view.percent);
            // With --verify the unit's own thread verifies; this one goes on watching.
            if (view.closed && unit->Collect()) break;
            // A stop, or the name now leads elsewhere (a pulled cable): the run ends where it stands.
            // Once the appliance is told to reboot an adapter inside it may go and come back: the
            // run has nothing left to send but reboot requests, and ends as a single run would.
            if (Stopping() || (!Rebooting(unit->View()) && platform::ResolveDevice(device_) != device)) {
                unit->Halt();
                unit->Reap();
                break;
            }
            // The wait is bounded so that the device name is resolved again at least about once
            // per SlotPause, even if nothing signals.
            events_.Wait(SlotPause);
        }
        // Fetches the lines that came after the last pass; this has to precede the end line, or
        // they would be shown after it.
        Forward(*unit);
        // The unit's own line, named as its other lines are.
        {
            std::lock_guard<std::mutex> hold(lock_);
            lines_.push_back(unit->EndLine());
        }
        shared_.mainEvents.Signal();
        const int status = unit->Outcome().exitStatus;
        AppendReportLine(shared_, FixtureEndLine(static_cast<int>(index_) + 1, device_, sequence, status));
        // Only this thread changes the counters. The view gets its copies below under lock_,
        // together with the last result, so a drawn row never mixes an old count with a new
        // result.
        if (status == 0) ++passed_;
        else ++failed_;
        {
            std::lock_guard<std::mutex> hold(lock_);
            view_.passed = passed_;
            view_.failed = failed_;
            // Reads for instance as the outcome's words followed by ", exit 0 (run 7)".
            view_.last = std::string(OutcomeWords(unit->Outcome(), UnitStoppedWords)) + ", exit " +
                         std::to_string(status) + " (run " + std::to_string(sequence) + ")";
        }
        return status == 0;
    }

    // Lines go straight into the queue and not through Say, which would put the slot's name in
    // front a second time. lock_ is taken per line and is not held during TakeLine.
    void Forward(StationUnit& unit) {
        std::string line;
        while (unit.TakeLine(line)) {
            {
                std::lock_guard<std::mutex> hold(lock_);
                lines_.push_back(line);
            }
            shared_.mainEvents.Signal();
        }
    }

    // Until the name leads elsewhere or nothing answers there any more, so a
    // rebooted unit is never taken for a new one.
    void WaitGone(const platform::DeviceIdentity& device) {
        // A name that leads elsewhere ends the wait without a probe; only an unchanged device is
        // asked whether it still answers.
        while (!Stopping()) {
            if (platform::ResolveDevice(device_) != device) return;
            if (!Answers()) return;
            Pause();
        }
    }

    FixtureShared& shared_;
    std::size_t index_;
    // Points at the text in setup.devices, which must stay in place as long as the slot exists.
    const char* device_;
    std::string name_;
    StationEvents events_;
    // Set once and never cleared: a stopped slot takes no further unit.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::mutex lock_;
    std::deque<std::string> lines_;
    FixtureSlotView view_;  // under lock_
    std::atomic<int> passed_{0};
    std::atomic<int> failed_{0};
};

using Slots = std::vector<std::unique_ptr<Slot>>;

// On the stop request's thread: every slot is told at once.
class StopSlots final : public platform::StopHalt {
public:
    explicit StopSlots(Slots& slots) : slots_(slots) {}
    // Only asks the slots to stop and joins none, so the request's thread is not held up by a run
    // that is ending.
    void HaltNow() override {
        for (auto& slot : slots_) slot->RequestStop();
    }

private:
    Slots& slots_;
};

// The device watch wakes every slot, so a unit plugged in is seen at once.
class WakeSlots final : public platform::DeviceListener {
public:
    explicit WakeSlots(Slots& slots) : slots_(slots) {}
    void DevicesMayHaveChanged() override {
        for (auto& slot : slots_) slot->Wake();
    }

private:
    Slots& slots_;
};

// The slot column: wide enough for the longest name, up to 40 columns.
std::vector<BoardColumn> BoardColumns(std::size_t nameColumns) {
    // The lower limit fits the heading SLOT. A longest name of 3 columns gives 4, 25 gives 25 and
    // 55 gives 40.
    const std::size_t name = nameColumns < 4 ? 4 : (nameColumns > 40 ? 40 : nameColumns);
    return {{"SLOT", name, 8, 0, false, 1, true},
            {"STATE", 20, 11, 0},
            {"PASS", 4, 4, 0, true},
            {"FAIL", 4, 4, 0, true},
            {"LAST RESULT", 60, 12, 1}};
}

// Sending has no words here because FixtureBoardRow writes the percentage in their place.
const char* StateWords(FixtureSlotView::State state) {
    switch (state) {
    case FixtureSlotView::State::Waiting: return "waiting";
    case FixtureSlotView::State::Identifying: return "identifying";
    case FixtureSlotView::State::Sending: return "";
    case FixtureSlotView::State::Verifying: return "verifying";
    case FixtureSlotView::State::Passed: return "passed - remove unit";
    case FixtureSlotView::State::Failed: return "failed - remove unit";
    }
    return "";
}

// Standard error: a line per event, after its time (UTC), and on a
// terminal the board of every slot under them.
class FixtureDisplay {
public:
    // The name column is measured once, so the slots must all be in the vector before the display
    // is made.
    FixtureDisplay(bool terminal, const Slots& slots) : board_(terminal), slots_(slots) {
        for (const auto& slot : slots) {
            const std::size_t columns = TextColumns(slot->Name());
            if (columns > names_) names_ = columns;
        }
    }
    // The time is taken when the main thread shows the line, which can be later than when the slot
    // queued it.
    void Event(const std::string& text) { board_.Line(Timestamp() + " " + text); }
    void Draw() {
        if (!board_.Terminal()) return;
        const std::size_t usable = board_.Usable();
        std::vector<std::string> rows;
        rows.push_back(FixtureBoardHead(usable, names_));
        // Each view is copied under its own slot's lock, one after the other, so a row is
        // consistent in itself but rows may differ slightly in age.
        for (const auto& slot : slots_) rows.push_back(FixtureBoardRow(slot->View(), usable, names_));
        board_.Draw(rows);
    }
    // What stays after the board: the summary.
    void Clear() { board_.Clear(); }
    void Line(const std::string& text) { board_.Line(text); }

private:
    TerminalBoard board_;
    const Slots& slots_;
    std::size_t names_ = 0;
};

}  // namespace

// Head and rows line up only if both are given the same usable width and name width, as both work
// out their columns from these.
std::string FixtureBoardHead(std::size_t usable, std::size_t nameColumns) {
    const auto columns = BoardColumns(nameColumns);
    return FormatHeads(columns, FitColumns(columns, usable));
}

std::string FixtureBoardRow(const FixtureSlotView& slot, std::size_t usable, std::size_t nameColumns) {
    const auto columns = BoardColumns(nameColumns);
    const std::string state = slot.state == FixtureSlotView::State::Sending ? std::to_string(slot.percent) + " %"
                                                                           : StateWords(slot.state);
    // The cells must stay in the order of BoardColumns.
    return FormatCells({slot.name, state, std::to_string(slot.passed), std::to_string(slot.failed), slot.last}, columns,
                       FitColumns(columns, usable), usable != 0);
}

// For slot 2 on COM3 in run 7 the line begins
// {"fixture":"start","slot":2,"port":"COM3","sequence":7. The device name goes through JsonText
// because it may hold backslashes.
std::string FixtureStartLine(int slot, const std::string& device, unsigned long long sequence) {
    return "{\"fixture\":\"start\",\"slot\":" + std::to_string(slot) + ",\"port\":" + JsonText(device) +
           ",\"sequence\":" + std::to_string(sequence) + ",\"time\":" + JsonText(Timestamp()) + "}";
}

// Carries the sequence of its start line, so the two can be paired when lines of several slots are
// interleaved. Exit status 0 gives "pass", any other "fail".
std::string FixtureEndLine(int slot, const std::string& device, unsigned long long sequence, int exitStatus) {
    return "{\"fixture\":\"end\",\"slot\":" + std::to_string(slot) + ",\"port\":" + JsonText(device) +
           ",\"sequence\":" + std::to_string(sequence) + ",\"time\":" + JsonText(Timestamp()) +
           ",\"result\":" + JsonText(exitStatus == 0 ? "pass" : "fail") +
           ",\"exit_status\":" + std::to_string(exitStatus) + "}";
}

int RunFixture(const StationSetup& setup) {
    // Declared before shared and slots, which refer to it: locals are destroyed in reverse order,
    // so the slots go first.
    StationEvents events;
    const bool terminal = platform::StandardErrorIsTerminal();
    FixtureShared shared{setup, Claims(setup.devices), {}, {}, {}, events, terminal};
    const std::vector<std::string> names = UnitNames(setup.devices);
    Slots slots;
    // The vector is complete before the stop handler, the device watch and the display get
    // references to it, and it is not changed afterwards, as other threads walk through it.
    for (std::size_t i = 0; i < setup.devices.size(); ++i)
        slots.push_back(std::make_unique<Slot>(shared, i, names[i]));
    StopSlots halt(slots);
    platform::StopRequests::Setup stopSetup;
    stopSetup.exitIfStuck = ExitRunNotFinished;
    stopSetup.halt = &halt;
    stopSetup.closeMessages = true;
    platform::StopRequests stops(WM_STOP_REQUESTED, stopSetup);
    stops.SetTarget(&events);
    platform::DeviceWatch watch;
    for (const char* device : setup.devices) watch.AddName(device);
    WakeSlots wake(slots);
    watch.Start(wake);
    FixtureDisplay display(terminal, slots);
    // Asked after the target is set; a stop requested before this point starts no slot.
    if (!stops.Requested())
        for (auto& slot : slots) {
            slot->Start();
            display.Event(slot->Name() + ": waiting");
        }
    std::deque<std::string> lines;
    while (!events.StopRequested()) {
        for (auto& slot : slots) slot->TakeLines(lines);
        for (const std::string& line : lines) display.Event(line);
        // TakeLines appends, so lines left here would be shown again on the next pass.
        lines.clear();
        display.Draw();
        // Slots cut this wait short by signalling events whenever they queue a line or change
        // their view.
        events.Wait(std::chrono::milliseconds(1000));
    }
    stops.SetTarget(nullptr);
    watch.Stop();
    for (auto& slot : slots) slot->Stop();
    // With every slot thread joined no more lines can come, so this last collection also gets the
    // end lines of runs that the stop cut off.
    for (auto& slot : slots) slot->TakeLines(lines);
    for (const std::string& line : lines) display.Event(line);
    display.Clear();
    int failed = 0;
    display.Line("Fixture summary (slot, passed, failed):");
    for (auto& slot : slots) {
        display.Line("  " + slot->Name() + "  " + std::to_string(slot->Passed()) + "  " +
                     std::to_string(slot->Failed()));
        // Adds up failures over all slots: counts of 0, 2 and 1 give 3 and so
        // ExitStationUnitFailed. If no unit was run, the sum is 0 and so is the exit status.
        failed += slot->Failed();
    }
    const int status = failed == 0 ? 0 : ExitStationUnitFailed;
    display.Line("Exit status: " + std::to_string(status));
    return status;
}
