#pragma once
#include <cstdint>
#include <memory>

#include "platform/dialog_template_types.h"
#include "platform/message_target.h"

namespace platform {

constexpr int IdOk = 1;
constexpr int IdCancel = 2;
constexpr int IdYes = 6;
constexpr int IdNo = 7;

// What a native window reports to its dialog. Every call arrives on the window thread.
class WindowEvents {
public:
    virtual int OnInitDialog() = 0;                          // controls exist, loop not yet running
    virtual void OnCommand(int id) = 0;                      // a push or radio button was clicked
    virtual void OnCancel() = 0;                             // Esc, command 2
    // The operator's own close: the close box, Alt+F4, the window manager's
    // close. Cancel unless the dialog says otherwise.
    virtual void OnClose() { OnCancel(); }
    // A close no operator made: WM_CLOSE sent by another program (a polite
    // taskkill), the end of the session. As the operator's unless the
    // dialog says otherwise.
    virtual void OnOutsideClose() { OnClose(); }
    virtual void OnOK() = 0;                                 // Enter (there is no default button)
    virtual void OnActivate(int state, bool minimised) = 0;  // activation or minimised state changed
    virtual long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) = 0;

protected:
    ~WindowEvents() = default;
};

// One native modal window built from a DialogTemplate. Methods that change or read
// controls run on the window thread; DialogBase marshals calls from other threads.
class Window : public MessageTarget {
public:
    virtual ~Window() = default;

    // Window thread. Creates the controls, calls OnInitDialog, then serves messages
    // until EndModal; returns the result given to EndModal.
    virtual int RunModal() = 0;
    // Any thread, also before the loop has started: marks the modal run as ended
    // with `result`; the window thread carries it out.
    virtual void EndModal(int result) = 0;
    // Any thread: true once EndModal was called.
    virtual bool ModalEnded() const = 0;
    // Any thread: true when called on the window thread.
    virtual bool IsWindowThread() const = 0;

    // Any thread. Runs fn(context) on the window thread and waits until it is done;
    // on the window thread it runs at once. Once the modal run has ended (or is
    // ending) it returns false at once without running fn, so a worker can never
    // block on a window thread that waits for it. Never allocates.
    virtual bool CallSync(void (*fn)(void*), void* context) = 0;

    virtual bool HasItem(int id) const = 0;
    virtual void SetItemText(int id, const char* text) = 0;
    // Copies at most size-1 characters and a NUL; returns the full length of the text.
    virtual int GetItemText(int id, char* buffer, int size) const = 0;
    virtual void EnableItem(int id, bool enable) = 0;
    virtual bool IsItemEnabled(int id) const = 0;
    virtual void ShowItem(int id, bool show) = 0;
    virtual bool IsItemVisible(int id) const = 0;
    // Checks checkId and unchecks every other button from firstId to lastId.
    virtual void CheckRadioButton(int firstId, int lastId, int checkId) = 0;
    virtual bool IsChecked(int id) const = 0;
    virtual void SetProgressPos(int id, int position) = 0;
    virtual int GetProgressPos(int id) const = 0;
    virtual void SetTitle(const char* title) = 0;
    virtual int GetTitle(char* buffer, int size) const = 0;
    // Any thread: a direct query, no message.
    virtual bool IsMinimised() const = 0;
    // Nested modal loop: a Yes/No question with No as the default and the
    // exclamation icon; messages keep being served while it is shown.
    virtual int AskYesNo(const char* text, const char* caption) = 0;
    // The application icon (icon resource 128), as large and small icon.
    virtual void SetIcon(int iconResource) = 0;
    // The hint shown while the pointer rests on control `id`; a backend
    // without hints ignores it.
    virtual void SetItemToolTip(int, const char*) {}
};

// Builds native windows; one factory per backend (headless, Qt, Win32).
class WindowFactory {
public:
    virtual std::unique_ptr<Window> Create(const DialogTemplate& dialog, WindowEvents& events) = 0;

protected:
    ~WindowFactory() = default;
};

}  // namespace platform
