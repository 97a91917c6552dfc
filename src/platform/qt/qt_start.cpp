// QtStart: the platform choice, Qt's lines held back meanwhile, the QApplication.
#include "platform/qt/qt_start.h"

#include <cstdio>
#include <cstdlib>

#include <QApplication>
#include <QGuiApplication>
#include <QtGlobal>

namespace platform::qt {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::vector<std::string> HeldMessages;

void HoldMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    HeldMessages.push_back(qFormatLogMessage(type, context, text).toStdString());
    if (type == QtFatalMsg) {
        // Qt ends the process after this: say everything it said.
        for (const std::string& line : HeldMessages) std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

// Sets QT_QPA_PLATFORM unless the user did; false when an operator's run has no display.
bool ChoosePlatform(bool unattended, bool& fallback) {
    fallback = false;
    if (Set("QT_QPA_PLATFORM")) return true;  // the user's own choice stands
    if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) {
        std::string platforms;
        if (Set("WAYLAND_DISPLAY")) platforms += "wayland;";
        if (Set("DISPLAY")) platforms += "xcb;";
        // Qt tries them in order: offscreen only when the display cannot be opened.
        platforms += "offscreen";
        setenv("QT_QPA_PLATFORM", platforms.c_str(), 1);
        fallback = true;
        return true;
    }
    if (!unattended) return false;
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    return true;
}

}  // namespace

QtStart::QtStart(char* programName, bool unattended) {
    bool fallback = false;
    if (!ChoosePlatform(unattended, fallback)) {
        result_ = QtStartResult::NoDisplay;
        return;
    }
    argv_[0] = programName;
    HeldMessages.clear();
    const QtMessageHandler previous = qInstallMessageHandler(&HoldMessage);
    application_ = std::make_unique<QApplication>(argc_, argv_);
    qInstallMessageHandler(previous);
    const bool offscreen = QGuiApplication::platformName() == QLatin1String("offscreen");
    if (fallback && offscreen) {
        // Qt's lines about the display it could not open are the caller's to say once.
        HeldMessages.clear();
        result_ = unattended ? QtStartResult::Offscreen : QtStartResult::DisplayUnopenable;
    } else if (unattended && offscreen) {
        // A window nobody sees: what Qt says of its session (no XDG_RUNTIME_DIR
        // in a plain shell or cron) is nothing the run's reader can act on.
        HeldMessages.clear();
    }
}

QtStart::~QtStart() = default;

std::string QtStart::DisplayName() const {
    const char* name = std::getenv(Set("DISPLAY") ? "DISPLAY" : "WAYLAND_DISPLAY");
    return name != nullptr ? name : "";
}

const std::vector<std::string>& QtStart::HeldLines() const { return HeldMessages; }

void QtStart::DropHeldLines() {
    HeldMessages.clear();
    HeldMessages.shrink_to_fit();
}

}  // namespace platform::qt
