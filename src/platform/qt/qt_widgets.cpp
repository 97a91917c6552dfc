#include "platform/qt/qt_widgets.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QPushButton>

#include "platform/qt/qt_window.h"

namespace platform {

QtDialogWidget::QtDialogWidget(QtWindow& owner) : owner_(owner) {}

// Anything that would accept or reject the dialog goes to its handlers instead.
void QtDialogWidget::accept() { owner_.KeyEnter(); }

void QtDialogWidget::reject() { owner_.KeyEscape(); }

void QtDialogWidget::keyPressEvent(QKeyEvent* event) {
    const bool plain = event->modifiers() == Qt::NoModifier ||
                       (event->modifiers() == Qt::KeypadModifier && event->key() == Qt::Key_Enter);
    if (plain && event->key() == Qt::Key_Escape) {
        owner_.KeyEscape();
        return;
    }
    if (plain && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // As in a dialog box: Enter presses a focused push button, else it is OK.
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            if (button->isEnabled() && button->isVisible()) button->click();
            return;
        }
        owner_.KeyEnter();
        return;
    }
    QWidget::keyPressEvent(event);
}

void QtDialogWidget::closeEvent(QCloseEvent* event) {
    event->ignore();
    owner_.CloseBox();
}

void QtDialogWidget::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::ActivationChange || event->type() == QEvent::WindowStateChange) {
        owner_.StateChanged(isActiveWindow(), isMinimized());
    }
}

QtRadioButton::QtRadioButton(const QString& text, QWidget* parent, bool automatic)
    : QRadioButton(text, parent), automatic_(automatic) {
    // Grouping is ours (from the template), not Qt's sibling rule.
    setAutoExclusive(false);
}

void QtRadioButton::nextCheckState() {
    if (!automatic_) return;  // a plain radio button waits for the program to check it
    setChecked(true);
    if (group_ == nullptr) return;
    for (QtRadioButton* other : *group_) {
        if (other != this) other->setChecked(false);
    }
}

void QtRadioButton::keyPressEvent(QKeyEvent* event) {
    int step = 0;
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Up: step = -1; break;
    case Qt::Key_Right:
    case Qt::Key_Down: step = 1; break;
    default: QRadioButton::keyPressEvent(event); return;
    }
    if (group_ == nullptr || group_->size() < 2) return;
    const int count = static_cast<int>(group_->size());
    int index = 0;
    while (index < count && (*group_)[static_cast<std::size_t>(index)] != this) ++index;
    for (int tried = 1; tried < count; ++tried) {
        QtRadioButton* next = (*group_)[static_cast<std::size_t>(((index + step * tried) % count + count) % count)];
        if (next->isEnabled() && next->isVisibleTo(window())) {
            next->setFocus(Qt::TabFocusReason);
            if (next->automatic_) next->click();  // moving onto an automatic radio selects it
            return;
        }
    }
}

}  // namespace platform
