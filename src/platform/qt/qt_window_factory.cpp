#include "platform/qt/qt_window_factory.h"

#include <QApplication>
#include <QCursor>
#include <QThread>

#include "platform/qt/qt_window.h"
#include "platform/wait_cursor.h"

namespace platform {

namespace {

// The override cursor belongs to the GUI thread; a WaitCursor made on a worker
// (an image loading on the download thread) hands the change over to it.
template <typename Fn>
void OnGuiThread(Fn fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    if (QThread::currentThread() == app->thread()) {
        fn();
    } else {
        QMetaObject::invokeMethod(app, fn, Qt::QueuedConnection);
    }
}

void BeginWaitCursor() {
    OnGuiThread([] { QApplication::setOverrideCursor(Qt::WaitCursor); });
}

void EndWaitCursor() {
    OnGuiThread([] { QApplication::restoreOverrideCursor(); });
}

}  // namespace

QtWindowFactory::QtWindowFactory() {
    // The program ends when the modal run returns, not when a window closes.
    QApplication::setQuitOnLastWindowClosed(false);
    InstallWaitCursorHooks({&BeginWaitCursor, &EndWaitCursor});
}

QtWindowFactory::~QtWindowFactory() { InstallWaitCursorHooks({}); }

std::unique_ptr<Window> QtWindowFactory::Create(const DialogTemplate& dialog, WindowEvents& events) {
    if (QCoreApplication::instance() == nullptr) return nullptr;
    return std::make_unique<QtWindow>(dialog, events);
}

QWidget* QtWidgetOf(Window* window) {
    auto* qt = dynamic_cast<QtWindow*>(window);
    return qt != nullptr ? qt->Widget() : nullptr;
}

}  // namespace platform
