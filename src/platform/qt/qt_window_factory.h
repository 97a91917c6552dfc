#pragma once
#include <memory>

#include "platform/window.h"

class QWidget;

namespace platform {

// Builds Qt 6 Widgets windows. A QApplication must exist on the calling thread,
// which becomes the window thread. While the factory lives, WaitCursor shows
// Qt's override cursor.
class QtWindowFactory final : public WindowFactory {
public:
    QtWindowFactory();
    ~QtWindowFactory();
    QtWindowFactory(const QtWindowFactory&) = delete;
    QtWindowFactory& operator=(const QtWindowFactory&) = delete;

    std::unique_ptr<Window> Create(const DialogTemplate& dialog, WindowEvents& events) override;
};

// The top-level widget of a window built by QtWindowFactory, or null for any
// other window (tests and screenshots look at the real widgets through it).
QWidget* QtWidgetOf(Window* window);

}  // namespace platform
