#pragma once
// Qt started on a platform that can show the window, or the reason why not.
// Qt aborts when it finds no platform to show windows on, or cannot open the
// display it is given (a stale DISPLAY over ssh or in cron). comflash decides
// instead: an unattended run (the F switch) needs no one to see the window,
// so it takes the offscreen platform; an operator's run cannot work without
// a display, and the caller says so.
#include <memory>
#include <string>
#include <vector>

class QApplication;

namespace platform::qt {

enum class QtStartResult {
    Ready,              // on the display's platform, or the one QT_QPA_PLATFORM names
    NoDisplay,          // DISPLAY and WAYLAND_DISPLAY are unset, and an operator's run
    DisplayUnopenable,  // the display cannot be opened, and an operator's run
    Offscreen,          // the display cannot be opened: an unattended run goes on offscreen
};

// The QApplication of the program while it lives (none when the result says
// the window cannot be shown).
class QtStart {
public:
    // Qt sees only the program name, so none of its own options can take an
    // argument away from comflash's switches.
    QtStart(char* programName, bool unattended);
    ~QtStart();
    QtStart(const QtStart&) = delete;
    QtStart& operator=(const QtStart&) = delete;

    QtStartResult Result() const { return result_; }
    // DISPLAY's value, else WAYLAND_DISPLAY's.
    std::string DisplayName() const;
    // Qt's own lines while it picked its platform, held back so that a display
    // that cannot be opened is told in one line, not in Qt's several. Empty
    // unless the result is Ready, and for an unattended run on the offscreen
    // platform (no one sees its window, so nothing of Qt's is worth saying).
    const std::vector<std::string>& HeldLines() const;
    void DropHeldLines();

private:
    QtStartResult result_ = QtStartResult::Ready;
    int argc_ = 1;
    char* argv_[2] = {nullptr, nullptr};
    std::unique_ptr<QApplication> application_;
};

}  // namespace platform::qt
