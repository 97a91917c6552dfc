#pragma once
#include <atomic>
#include <cstdint>
#include <memory>

#include "platform/window.h"

namespace platform {

// Stands in for the modal dialog class of a dialog framework. The control
// helpers may be called from any thread: off the window thread they become a
// synchronous call, which returns at once (doing nothing) once the modal run
// has ended, so no worker can deadlock against a closing window.
class DialogBase : public WindowEvents {
public:
    DialogBase(const DialogTemplate& dialog, WindowFactory& factory);
    virtual ~DialogBase();
    DialogBase(const DialogBase&) = delete;
    DialogBase& operator=(const DialogBase&) = delete;

    // Window thread: builds the window and runs it modally; returns the end result.
    int DoModal();
    // Any thread: ends the modal run with `result` (marks it; the window thread
    // acts), also when called before DoModal has built the window.
    void EndDialog(int result);

    // The native window; exists from DoModal until this object is destroyed.
    Window* GetWindow() const { return window_.get(); }

    void SetItemText(int id, const char* text);
    void EnableItem(int id, bool enable);
    void ShowItem(int id, bool show);
    bool HasItem(int id);
    void CheckRadioButton(int firstId, int lastId, int checkId);
    void SetProgressPos(int id, int position);
    void SetTitle(const char* title);
    void SetItemToolTip(int id, const char* text);
    bool IsMinimised() const;
    int AskYesNo(const char* text, const char* caption);

    // WindowEvents defaults, as a framework dialog has them.
    int OnInitDialog() override { return 1; }
    void OnCommand(int) override {}
    void OnCancel() override { EndDialog(IdCancel); }
    void OnOK() override { EndDialog(IdOk); }
    void OnActivate(int, bool) override {}
    long OnMessage(unsigned, std::uintptr_t, std::intptr_t) override { return 0; }

private:
    const DialogTemplate& template_;
    WindowFactory& factory_;
    std::unique_ptr<Window> window_;
    std::atomic<Window*> live_{nullptr};  // window_ as other threads may see it
    std::atomic<bool> endRequested_{false};
    std::atomic<int> endResult_{IdCancel};
};

}  // namespace platform
