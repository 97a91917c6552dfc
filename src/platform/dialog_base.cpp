/*
 * Runs a dialog described by a template in a window that the factory builds on the first DoModal,
 * and forwards the control helpers to it. The helpers go through OnWindowThread, which runs the
 * operation directly on the window thread and as a synchronous call from elsewhere. Without a
 * window they do nothing.
 */
#include "platform/dialog_base.h"

namespace platform {

DialogBase::DialogBase(const DialogTemplate& dialog, WindowFactory& factory)
    : template_(dialog), factory_(factory) {}

DialogBase::~DialogBase() = default;

int DialogBase::DoModal() {
    if (!window_) window_ = factory_.Create(template_, *this);
    if (!window_) return -1;
    // Published before endRequested_ is read, while EndDialog sets the flag before it reads live_.
    // Whichever comes second sees the other's store, so no end request is lost.
    live_ = window_.get();
    // An end asked for before the window existed still ends this run.
    if (endRequested_) window_->EndModal(endResult_);
    return window_->RunModal();
}

void DialogBase::EndDialog(int result) {
    endResult_ = result;
    endRequested_ = true;
    if (Window* w = live_.load()) w->EndModal(result);
}

namespace {

// Runs `op` on the window thread of `w`: directly when already there,
// otherwise as a synchronous call. The closure lives on the caller's stack.
template <typename Op>
void OnWindowThread(Window* w, Op&& op) {
    if (!w) return;
    if (w->IsWindowThread()) {
        op(*w);
        return;
    }
    // CallSync takes a plain function pointer, which cannot carry captures, so the closure and the
    // window travel in this record.
    struct Call {
        Op* op;
        Window* w;
    } call{&op, w};
    w->CallSync([](void* c) {
        auto* call = static_cast<Call*>(c);
        (*call->op)(*call->w);
    }, &call);
}

}  // namespace

void DialogBase::SetItemText(int id, const char* text) {
    OnWindowThread(window_.get(), [&](Window& w) { w.SetItemText(id, text); });
}

void DialogBase::EnableItem(int id, bool enable) {
    OnWindowThread(window_.get(), [&](Window& w) { w.EnableItem(id, enable); });
}

void DialogBase::ShowItem(int id, bool show) {
    OnWindowThread(window_.get(), [&](Window& w) { w.ShowItem(id, show); });
}

bool DialogBase::HasItem(int id) {
    // Stays false when there is no window or the call did not run.
    bool has = false;
    OnWindowThread(window_.get(), [&](Window& w) { has = w.HasItem(id); });
    return has;
}

void DialogBase::CheckRadioButton(int firstId, int lastId, int checkId) {
    OnWindowThread(window_.get(), [&](Window& w) { w.CheckRadioButton(firstId, lastId, checkId); });
}

void DialogBase::SetProgressPos(int id, int position) {
    OnWindowThread(window_.get(), [&](Window& w) { w.SetProgressPos(id, position); });
}

void DialogBase::SetTitle(const char* title) {
    OnWindowThread(window_.get(), [&](Window& w) { w.SetTitle(title); });
}

void DialogBase::SetItemToolTip(int id, const char* text) {
    OnWindowThread(window_.get(), [&](Window& w) { w.SetItemToolTip(id, text); });
}

bool DialogBase::IsMinimised() const {
    return window_ && window_->IsMinimised();
}

int DialogBase::AskYesNo(const char* text, const char* caption) {
    // IdNo stands when the question was not asked, so a missing or closing window never counts as
    // a Yes.
    int answer = IdNo;
    OnWindowThread(window_.get(), [&](Window& w) { answer = w.AskYesNo(text, caption); });
    return answer;
}

}  // namespace platform
