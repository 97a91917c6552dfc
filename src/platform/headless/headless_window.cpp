/*
 * Keeps a dialog's controls in memory and runs its modal loop without drawing anything, so a
 * program can drive the dialog and read back what it shows. Work from other threads goes through
 * queue_, and the thread inside RunModal serves it to the WindowEvents handler; simulated clicks
 * and keys take the same path through Invoke. mutex_ guards the loop's state, with wake_ for the
 * serving loop and changed_ for threads waiting on the run to start or end. controlsMutex_
 * separately guards control contents, title, icon and histories, and is released before handlers
 * or the question hook run, because those may call back into the window. The factory creates
 * windows and lets another thread wait for the next one.
 */
#include "platform/headless/headless_window.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace platform::headless {

namespace {

// Cuts text that does not fit and still ends it with a NUL; a null text is stored as an empty one.
void CopyText(char* target, std::size_t size, const char* text) {
    std::snprintf(target, size, "%s", text ? text : "");
}

// Returns the full length of the text, not the number of characters copied, so a result of `size`
// or more means it was cut: "COM12" into a buffer of 4 gives "COM" and returns 5. With a null
// buffer or size 0 it only measures.
int CopyOut(const char* text, char* buffer, int size) {
    const int length = static_cast<int>(std::strlen(text));
    if (buffer && size > 0) std::snprintf(buffer, static_cast<std::size_t>(size), "%s", text);
    return length;
}

}  // namespace

HeadlessWindow::HeadlessWindow(const DialogTemplate& dialog, WindowEvents& events, YesNoHook hook)
    : events_(events), hook_(std::move(hook)) {
    controls_.reserve(static_cast<std::size_t>(dialog.controlCount));
    // Each control with StyleGroupStart opens a new group that lasts until the next one: with
    // starts at the controls of index 1 and 4, control 0 is in group 0, controls 1 to 3 in group 1
    // and the rest in group 2. Click relies on these numbers to uncheck the right radio buttons.
    int group = 0;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const ControlTemplate& t = dialog.controls[i];
        if (t.style & StyleGroupStart) ++group;
        Control c{t.id, t.kind, t.style, group};
        CopyText(c.text, sizeof c.text, t.text);
        controls_.push_back(c);
    }
}

HeadlessWindow::~HeadlessWindow() {
    // Releases whoever waits on the loop or the queue before the queue is shut down. A result set
    // earlier is kept, since EndModal takes only the first.
    EndModal(IdCancel);
    queue_.Shutdown();
}

// --- Loop and cross-thread calls ---

int HeadlessWindow::RunModal() {
    // Stored before OnInitDialog, so that calls the handler makes into the window are already
    // recognised as coming from the window thread.
    windowThread_.store(std::this_thread::get_id());
    events_.OnInitDialog();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set only after OnInitDialog has returned, so WaitUntilRunning does not report a dialog
        // that is still being initialised.
        running_ = true;
    }
    changed_.notify_all();
    // When OnInitDialog has already ended the dialog, the body is skipped and the run goes
    // straight to closing the queue.
    while (!ended_) {
        if (!queue_.ServeOne(events_)) WaitForWork(std::chrono::steady_clock::time_point::max());
    }
    // Calls still waiting were withdrawn by the end; posts made before it arrive.
    queue_.Close(events_);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Cleared only after the queue is closed, so WaitUntilEnded does not return while the last
        // posts are still being delivered.
        running_ = false;
    }
    changed_.notify_all();
    return result_;
}

void HeadlessWindow::Wake() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The flag remembers a wake that comes after the loop found the queue empty but before it
        // sleeps; a bare notify would be lost there.
        woken_ = true;
    }
    wake_.notify_all();
}

void HeadlessWindow::WaitForWork(std::chrono::steady_clock::time_point until) {
    std::unique_lock<std::mutex> lock(mutex_);
    wake_.wait_until(lock, until, [&] { return ended_ || woken_; });
    // Several wakes may merge into this one flag; nothing is missed, because the loops go on
    // serving until the queue yields nothing before they wait again.
    woken_ = false;
}

// Runs handlers on the calling thread until `done` holds. The limit is looked at only when nothing
// is left to serve, so a long handler or a steady stream of work can overrun it; a limit of 0
// serves what is queued and then gives up.
bool HeadlessWindow::ServeUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        while (!ended_ && queue_.ServeOne(events_)) {
            if (done()) return true;
        }
        if (done()) return true;
        if (ended_ || std::chrono::steady_clock::now() >= deadline) return false;
        // Sleeps at most 2 ms at a time, since `done` may depend on something that changes without
        // waking this window.
        WaitForWork(std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(2)));
    }
}

void HeadlessWindow::EndModal(int result) {
    // Stopped before the end shows: once ModalEnded() is true no waiting call runs.
    queue_.Stop();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The first end wins: after EndModal(IdOk), a later EndModal(IdCancel) leaves the result
        // at IdOk.
        if (!ended_) {
            result_ = result;
            ended_ = true;
        }
    }
    wake_.notify_all();
    changed_.notify_all();
}

bool HeadlessWindow::ModalEnded() const { return ended_; }

bool HeadlessWindow::IsWindowThread() const { return windowThread_.load() == std::this_thread::get_id(); }

bool HeadlessWindow::CallSync(void (*fn)(void*), void* context) {
    return queue_.Call(fn, context, IsWindowThread());
}

void HeadlessWindow::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    queue_.Post(message, wparam, lparam);
}

bool HeadlessWindow::Invoke(const std::function<void()>& fn) {
    // A lambda without captures converts to the plain function pointer CallSync takes. Only the
    // address of `fn` travels as the context, and the const removed to fit void* is put back
    // before the call.
    auto call = [](void* c) { (*static_cast<const std::function<void()>*>(c))(); };
    return CallSync(call, const_cast<std::function<void()>*>(&fn));
}

bool HeadlessWindow::WaitUntilRunning(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    // An end also stops the wait, so a dialog that ended before it ran gives false without using
    // up the limit.
    return changed_.wait_for(lock, limit, [&] { return running_.load() || ended_.load(); }) && running_;
}

bool HeadlessWindow::WaitUntilEnded(std::chrono::milliseconds limit) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return ended_.load() && !running_.load(); });
}

// --- Controls ---

HeadlessWindow::Control* HeadlessWindow::Find(int id) {
    // NoControlId marks a control that cannot be addressed, so it must not match a template entry
    // carrying it.
    if (id == NoControlId) return nullptr;
    for (auto& c : controls_)
        if (c.id == id) return &c;
    return nullptr;
}

const HeadlessWindow::Control* HeadlessWindow::Find(int id) const {
    return const_cast<HeadlessWindow*>(this)->Find(id);
}

// Takes no lock, as the ids are set in the constructor and the setters here leave them alone.
bool HeadlessWindow::HasItem(int id) const { return Find(id) != nullptr; }

void HeadlessWindow::SetItemText(int id, const char* text) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    if (Control* c = Find(id)) {
        CopyText(c->text, sizeof c->text, text);
        // Records the text as stored, after any cut, and also when it equals the previous one.
        if (c->recordHistory) textHistory_.emplace_back(id, c->text);
    }
}

int HeadlessWindow::GetItemText(int id, char* buffer, int size) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return CopyOut(c ? c->text : "", buffer, size);
}

void HeadlessWindow::EnableItem(int id, bool enable) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    if (Control* c = Find(id)) c->enabled = enable;
}

bool HeadlessWindow::IsItemEnabled(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return c && c->enabled;
}

void HeadlessWindow::ShowItem(int id, bool show) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    if (Control* c = Find(id)) c->visible = show;
}

bool HeadlessWindow::IsItemVisible(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return c && c->visible;
}

void HeadlessWindow::CheckRadioButton(int firstId, int lastId, int checkId) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    for (auto& c : controls_) {
        if (c.id < firstId || c.id > lastId) continue;
        // Goes by id range, not by group; a checkId outside the range leaves the whole range
        // unchecked.
        c.checked = c.id == checkId;
    }
}

bool HeadlessWindow::IsChecked(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return c && c->checked;
}

void HeadlessWindow::SetProgressPos(int id, int position) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    if (Control* c = Find(id)) {
        // A progress bar keeps its position inside its range, 0 to 100.
        c->progress = position < 0 ? 0 : position > 100 ? 100 : position;
        // Holds the clamped value: a call with 150 is recorded as 100.
        if (c->recordHistory) progressHistory_.emplace_back(id, c->progress);
    }
}

int HeadlessWindow::GetProgressPos(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return c ? c->progress : 0;
}

void HeadlessWindow::SetTitle(const char* title) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    CopyText(title_, sizeof title_, title);
}

int HeadlessWindow::GetTitle(char* buffer, int size) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    return CopyOut(title_, buffer, size);
}

bool HeadlessWindow::IsMinimised() const { return minimised_; }

int HeadlessWindow::AskYesNo(const char* text, const char* caption) {
    {
        // Locked only for this assignment: the hook below receives the window and may read or set
        // its controls, which takes the same mutex.
        std::lock_guard<std::mutex> lock(controlsMutex_);
        lastQuestion_ = text ? text : "";
    }
    ++questions_;
    // No hook: the default button, Yes.
    return hook_ ? hook_(*this, text, caption) : IdYes;
}

void HeadlessWindow::SetIcon(int iconResource) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    icon_ = iconResource;
}

void HeadlessWindow::SetItemToolTip(int id, const char* text) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    if (Control* c = Find(id)) std::snprintf(c->toolTip, sizeof c->toolTip, "%s", text != nullptr ? text : "");
}

// --- Test accessors ---

std::string HeadlessWindow::ToolTip(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    const Control* c = Find(id);
    return c != nullptr ? c->toolTip : "";
}

std::string HeadlessWindow::Text(int id) const {
    char buffer[256];
    GetItemText(id, buffer, sizeof buffer);
    return buffer;
}

std::string HeadlessWindow::Title() const {
    char buffer[256];
    GetTitle(buffer, sizeof buffer);
    return buffer;
}

int HeadlessWindow::IconResource() const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    return icon_;
}

std::string HeadlessWindow::LastQuestion() const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    return lastQuestion_;
}

void HeadlessWindow::RecordHistory(int id) {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    // Only changes made from now on are recorded; an unknown id is ignored.
    if (Control* c = Find(id)) c->recordHistory = true;
}

std::vector<std::string> HeadlessWindow::TextHistory(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    std::vector<std::string> out;
    for (const auto& [itemId, text] : textHistory_)
        if (itemId == id) out.push_back(text);
    return out;
}

std::vector<int> HeadlessWindow::ProgressHistory(int id) const {
    std::lock_guard<std::mutex> lock(controlsMutex_);
    std::vector<int> out;
    for (const auto& [itemId, position] : progressHistory_)
        if (itemId == id) out.push_back(position);
    return out;
}

// True says the call was run, not that the click had an effect: an unknown or disabled control is
// passed over without OnCommand. Visibility is not checked.
bool HeadlessWindow::Click(int id) {
    return Invoke([this, id] {
        {
            std::lock_guard<std::mutex> lock(controlsMutex_);
            Control* c = Find(id);
            if (!c || !c->enabled) return;
            if (c->style & StyleAutoRadio) {
                // Unchecks the automatic radio buttons of the same group first, the clicked one
                // included, then checks that one.
                for (auto& other : controls_)
                    if (other.group == c->group && (other.style & StyleAutoRadio)) other.checked = false;
                c->checked = true;
            }
        }
        events_.OnCommand(id);
    });
}

bool HeadlessWindow::PressEscape() {
    return Invoke([this] { events_.OnCancel(); });
}

bool HeadlessWindow::PressCloseBox() {
    return Invoke([this] { events_.OnClose(); });
}

bool HeadlessWindow::SendCloseMessage() {
    return Invoke([this] { events_.OnOutsideClose(); });
}

bool HeadlessWindow::PressEnter() {
    return Invoke([this] { events_.OnOK(); });
}

bool HeadlessWindow::SetMinimised(bool minimised) {
    // Set before the call, so OnActivate already sees the new state in IsMinimised; it stays set
    // even when the call is not run.
    minimised_ = minimised;
    return Invoke([this, minimised] { events_.OnActivate(minimised ? 0 : 1, minimised); });
}

// --- Factory ---

std::unique_ptr<Window> HeadlessWindowFactory::Create(const DialogTemplate& dialog, WindowEvents& events) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Hook and history ids are taken at creation, so later changes to the factory reach only
    // windows created afterwards.
    auto window = std::make_unique<HeadlessWindow>(dialog, events, hook_);
    for (int id : historyIds_) window->RecordHistory(id);
    // A plain pointer: the caller owns the window, and this one is usable only while the caller
    // keeps it.
    last_ = window.get();
    ++created_count_;
    created_.notify_all();
    return window;
}

void HeadlessWindowFactory::SetYesNoHook(HeadlessWindow::YesNoHook hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    hook_ = std::move(hook);
}

void HeadlessWindowFactory::RecordHistory(int id) {
    std::lock_guard<std::mutex> lock(mutex_);
    historyIds_.push_back(id);
}

int HeadlessWindowFactory::Created() {
    std::lock_guard<std::mutex> lock(mutex_);
    return created_count_;
}

// `created` is a count read from Created() before the dialog is started: with 2 read then, this
// waits for the count to reach 3, so an earlier window is not mistaken for the new one. Returns
// the newest window, or nullptr when the limit passes.
HeadlessWindow* HeadlessWindowFactory::WaitForWindow(std::chrono::milliseconds limit, int created) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!created_.wait_for(lock, limit, [&] { return created_count_ > created; })) return nullptr;
    return last_;
}

}  // namespace platform::headless
