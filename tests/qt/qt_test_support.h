#pragma once
#include <chrono>
#include <functional>

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>

#include "platform/qt/qt_window_factory.h"
#include "platform/window.h"

namespace qttest {

// Serves events until `done` holds or `timeoutMs` passed; a short timer keeps
// the wait from sleeping through a condition that changes on another thread.
inline bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QTimer tick;
    tick.start(2);
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs) return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

// Runs `fn` once the modal loop is serving events, unless `owner` is gone by then.
inline void Soon(QObject* owner, const std::function<void()>& fn) { QTimer::singleShot(0, owner, fn); }

template <typename T = QWidget>
T* Control(platform::Window* window, int id) {
    QWidget* top = platform::QtWidgetOf(window);
    return top != nullptr ? top->findChild<T*>(QStringLiteral("control_%1").arg(id)) : nullptr;
}

// The question box of a window while it is shown.
inline QMessageBox* OpenQuestion(platform::Window* window) {
    QWidget* top = platform::QtWidgetOf(window);
    if (top == nullptr) return nullptr;
    auto* box = top->findChild<QMessageBox*>(QStringLiteral("question"));
    return box != nullptr && box->isVisible() ? box : nullptr;
}

// Answers the question once it is shown (and `when` holds), from the event loop.
inline void AnswerWhenShown(platform::Window* window, QMessageBox::StandardButton answer,
                            std::function<bool()> when = [] { return true; }) {
    // Owned by the window's widget, so it never outlives the window.
    auto* timer = new QTimer(platform::QtWidgetOf(window));
    QObject::connect(timer, &QTimer::timeout, [timer, window, answer, when] {
        QMessageBox* box = OpenQuestion(window);
        if (box == nullptr || !when()) return;
        timer->stop();
        timer->deleteLater();
        box->button(answer)->click();
    });
    timer->start(2);
}

}  // namespace qttest
