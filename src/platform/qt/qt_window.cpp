#include "platform/qt/qt_window.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <QEventLoop>
#include <QGroupBox>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSocketNotifier>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QString>
#include <QTimer>

#include "platform/qt/qt_layout.h"
#include "platform/qt/qt_widgets.h"
#include "platform/window_faults.h"

namespace platform {

namespace {

// Returns the full UTF-8 length in bytes, not the number copied, so a result of `size` or more
// tells the caller the text was cut: "COMFLASH" into 5 bytes stores "COMF" and returns 8. With a
// null buffer it only measures.
int CopyText(const QString& text, char* buffer, int size) {
    const QByteArray bytes = text.toUtf8();
    if (buffer != nullptr && size > 0) {
        const int n = std::min(static_cast<int>(bytes.size()), size - 1);
        std::memcpy(buffer, bytes.constData(), static_cast<std::size_t>(n));
        buffer[n] = '\0';
    }
    return static_cast<int>(bytes.size());
}

// Click focus keeps a control without the tab-stop style out of the Tab order. RunModal also
// relies on this: it gives the first focus only to a control with StrongFocus.
Qt::FocusPolicy FocusFor(ControlKind kind, unsigned style) {
    if (kind == ControlKind::GroupBox || kind == ControlKind::ProgressBar) return Qt::NoFocus;
    return (style & StyleTabStop) != 0 ? Qt::StrongFocus : Qt::ClickFocus;
}

// Must open and close groups exactly as BuildControls does, because that method indexes
// radioGroups_ by its own running count. A group-start style on a control of whatever kind ends
// the open group; the next radio button then begins a new one.
int CountRadioGroups(const DialogTemplate& dialog) {
    int groups = 0;
    bool open = false;
    for (int i = 0; i < dialog.controlCount; ++i) {
        const ControlTemplate& c = dialog.controls[i];
        if ((c.style & StyleGroupStart) != 0) open = false;
        if (c.kind == ControlKind::RadioButton && !open) {
            ++groups;
            open = true;
        }
    }
    return groups;
}

QWidget* MakeProgressBar(QWidget* parent) {
    auto* bar = new QProgressBar(parent);
    bar->setRange(0, 100);
    bar->setValue(0);
    bar->setTextVisible(false);
    return bar;
}

QWidget* MakeEditField(const QString& text, unsigned style, QWidget* parent) {
    auto* edit = new QLineEdit(text, parent);
    edit->setReadOnly((style & StyleReadOnly) != 0);
    edit->setFrame((style & StyleNoBorder) == 0);
    edit->setAlignment(((style & StyleRightAligned) != 0 ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter);
    if (edit->isReadOnly()) {
        // A read-only field shows the dialog's face colour, not an input background.
        QPalette palette = edit->palette();
        palette.setColor(QPalette::Base, palette.color(QPalette::Window));
        edit->setPalette(palette);
    }
    return edit;
}

QWidget* MakePushButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    // No default button ever; the dialog passes Enter to a focused push button.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// The width a control leaves its text, as its style lays it out.
int TextRoom(QWidget* widget, const QString& text) {
    QStyle* style = widget->style();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        const QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        const QMargins margins = edit->textMargins();
        // QLineEdit keeps 2 pixels free on each side of its text.
        return contents.width() - margins.left() - margins.right() - 4;
    }
    QStyleOptionButton option;
    option.initFrom(widget);
    option.rect = widget->rect();
    option.text = text;
    const bool radio = qobject_cast<QRadioButton*>(widget) != nullptr;
    return style->subElementRect(radio ? QStyle::SE_RadioButtonContents : QStyle::SE_PushButtonContents, &option,
                                 widget)
        .width();
}

// The template's geometry stays as it is; where the font drawn (a substitute
// for the template's face, with digits and signs wider than the face the
// template was laid out for) would cut a text, that control's font is
// condensed just enough, and back to normal for a text that fits.
void FitText(QWidget* widget, const QFont& dialogFont, const QString& text) {
    const int stretch = FittingStretch(dialogFont, text, TextRoom(widget, text));
    const int current = widget->font().stretch();
    if (stretch == (current == 0 ? 100 : current)) return;
    QFont font(dialogFont);
    font.setStretch(stretch);
    widget->setFont(font);
}

}  // namespace

QtWindow::QtWindow(const DialogTemplate& dialog, WindowEvents& events)
    : events_(events), windowThread_(std::this_thread::get_id()) {
    dialog_ = std::make_unique<QtDialogWidget>(*this);
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                            Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
    if (dialog.minimiseBox) flags |= Qt::WindowMinimizeButtonHint;
    dialog_->setWindowFlags(flags);
    dialog_->setObjectName(QStringLiteral("dialog_%1").arg(dialog.id));
    BuildControls(dialog);

    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ >= 0) {
        notifier_ = std::make_unique<QSocketNotifier>(wakeFd_, QSocketNotifier::Read);
        notifier_->setEnabled(false);
        QObject::connect(notifier_.get(), &QSocketNotifier::activated, dialog_.get(), [this] { Serve(); });
    } else {
        ReportWindowFault({WindowFaultKind::NoWakeChannel, errno, nullptr});
    }
}

QtWindow::~QtWindow() {
    endRequested_.store(true);
    // Threads still inside Post or CallSync leave at once now.
    queue_.Shutdown();
    // The notifier goes before the descriptor it watches is closed, and the dialog goes while the
    // members its callbacks use still exist.
    notifier_.reset();
    dialog_.reset();
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void QtWindow::BuildControls(const DialogTemplate& dialog) {
    const QFont font = DialogFont(dialog.fontName, dialog.fontPointSize);
    dialog_->setFont(font);
    const DialogBaseUnits units = MeasureBaseUnits(font);
    dialog_->setFixedSize(DialogXToPixels(dialog.width, units), DialogYToPixels(dialog.height, units));

    // Radio groups first, so each button knows its group before any click.
    radioGroups_.resize(static_cast<std::size_t>(CountRadioGroups(dialog)));

    int group = -1;
    bool open = false;
    controls_.reserve(static_cast<std::size_t>(dialog.controlCount));
    for (int i = 0; i < dialog.controlCount; ++i) {
        const ControlTemplate& c = dialog.controls[i];
        const QString text = QString::fromUtf8(c.text != nullptr ? c.text : "");
        QWidget* widget = nullptr;
        if ((c.style & StyleGroupStart) != 0) open = false;
        switch (c.kind) {
        case ControlKind::ProgressBar: widget = MakeProgressBar(dialog_.get()); break;
        case ControlKind::EditField: widget = MakeEditField(text, c.style, dialog_.get()); break;
        case ControlKind::GroupBox: widget = new QGroupBox(text, dialog_.get()); break;
        case ControlKind::RadioButton: {
            auto* radio = new QtRadioButton(text, dialog_.get(), (c.style & StyleAutoRadio) != 0);
            if (!open) {
                ++group;
                open = true;
            }
            auto& members = radioGroups_[static_cast<std::size_t>(group)];
            members.push_back(radio);
            radio->SetGroup(&members);
            widget = radio;
            break;
        }
        case ControlKind::PushButton: widget = MakePushButton(text, dialog_.get()); break;
        }
        widget->setGeometry(DialogRectToPixels(c.x, c.y, c.width, c.height, units));
        if (c.kind == ControlKind::EditField || c.kind == ControlKind::RadioButton ||
            c.kind == ControlKind::PushButton)
            FitText(widget, font, text);
        widget->setFocusPolicy(FocusFor(c.kind, c.style));
        if (c.id != NoControlId) widget->setObjectName(QStringLiteral("control_%1").arg(c.id));
        if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
            if (c.kind == ControlKind::RadioButton) button->setCheckable(true);
            const int id = c.id;
            QObject::connect(button, &QAbstractButton::clicked, dialog_.get(), [this, id] { ButtonClicked(id); });
        }
        controls_.push_back(Control{c.id, static_cast<int>(c.kind), widget});
    }
}

// The first control with the id wins. NoControlId never matches, so controls that carry it cannot
// be reached through the item methods.
const QtWindow::Control* QtWindow::Find(int id) const {
    if (id == NoControlId) return nullptr;
    for (const Control& c : controls_) {
        if (c.id == id) return &c;
    }
    return nullptr;
}

QWidget* QtWindow::Widget() const { return dialog_.get(); }

// --- Cross-thread traffic ---

void QtWindow::Wake() {
    // Wake-ups are merged: the first caller after Serve has cleared the flag writes to the
    // eventfd, later ones see it set and return. Five posts in a row may thus cost one write.
    if (wakeFd_ < 0 || wakePending_.exchange(true)) return;
    const std::uint64_t one = 1;
    // The counter cannot overflow here: it is read back on every wake-up.
    [[maybe_unused]] const ssize_t written = ::write(wakeFd_, &one, sizeof one);
}

void QtWindow::Post(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) {
    queue_.Post(message, wparam, lparam);
}

bool QtWindow::CallSync(void (*fn)(void*), void* context) {
    return queue_.Call(fn, context, IsWindowThread());
}

// Ends the run from any thread. The window thread winds down at once; another thread only sets the
// flag and wakes the window thread, whose Drain then calls CarryOutEnd.
void QtWindow::EndModal(int result) {
    // Stopped before the end shows: once ModalEnded() is true no waiting call runs.
    queue_.Stop();
    bool expected = false;
    // Only the first request stores its result: EndModal(1) followed by EndModal(2) leaves 1.
    if (endRequested_.compare_exchange_strong(expected, true)) result_.store(result);
    if (IsWindowThread()) {
        CarryOutEnd();
    } else {
        queue_.Wake();
    }
}

void QtWindow::Serve() {
    if (!running_) return;
    // Consume the wake-up before re-arming it: a writer that finds the flag
    // clear writes again, and that write must not be swallowed by this read.
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t got = ::read(wakeFd_, &count, sizeof count);
    wakePending_.store(false);
    if (!Drain()) queue_.Wake();  // more is waiting: let input and paint events in first
}

// Serves at most ServeBatch items, returning true once the queue has nothing more and false when
// the batch was used up. The end is checked before each item, so a request made by one handler is
// carried out before the next item is served.
bool QtWindow::Drain() {
    for (int served = 0; served < ServeBatch; ++served) {
        if (endRequested_.load() && !endCarriedOut_) CarryOutEnd();
        if (!queue_.ServeOne(events_)) return true;
    }
    return false;
}

// Window thread: the modal run ends. Waiting callers are released, an open
// question is closed (answered No) and the loops wind down; messages posted
// before this moment are still delivered by Close.
void QtWindow::CarryOutEnd() {
    // Reached from EndModal, Drain and Close, so later calls must do nothing.
    if (endCarriedOut_) return;
    endCarriedOut_ = true;
    queue_.Stop();
    if (question_ != nullptr) question_->done(QMessageBox::No);
    // The exit code does not matter: RunModal returns result_, not the value of the loop.
    if (loop_ != nullptr) loop_->exit(0);
}

void QtWindow::Close() {
    CarryOutEnd();
    queue_.Close(events_);
    running_ = false;
    if (notifier_) notifier_->setEnabled(false);
    dialog_->hide();
}

int QtWindow::RunModal() {
    // The -1 covers a call from the wrong thread and a queue that is already closed. Close shuts
    // the queue at the end of a run, so the object serves for one run only.
    if (!IsWindowThread() || queue_.Closed()) return -1;
    running_ = true;
    if (notifier_) notifier_->setEnabled(true);
    const int focusDefault = events_.OnInitDialog();
    // OnInitDialog may already have asked for the end; the dialog is then never shown and only
    // Close runs.
    if (!endRequested_.load()) {
        dialog_->show();
        dialog_->activateWindow();
        // A nonzero answer asks for the default focus: the first enabled tab stop in template
        // order. With 0 the focus stays where the handler put it.
        if (focusDefault != 0) {
            for (const Control& c : controls_) {
                if (c.widget->focusPolicy() == Qt::StrongFocus && c.widget->isEnabled()) {
                    c.widget->setFocus(Qt::TabFocusReason);
                    break;
                }
            }
        }
        if (std::getenv("COMFLASH_SCREENSHOT") != nullptr) {
            // A zero timer fires from the event loop, so the picture is taken after the dialog has
            // been shown and not in the middle of this method.
            QTimer::singleShot(0, dialog_.get(), [this] { MaybeTakeScreenshot(); });
        }
        QEventLoop loop;
        loop_ = &loop;
        // Showing the dialog can run handlers that end it while loop_ is still null. exec would
        // then wait for an exit that has already been handled, so it is skipped.
        if (!endCarriedOut_) {
            // Requested but not yet carried out, by another thread for instance: a fresh wake-up
            // lets Serve finish the job inside the loop.
            if (endRequested_.load()) queue_.Wake();
            loop.exec();
        }
        loop_ = nullptr;
    }
    Close();
    return result_.load();
}

// The hidden picture hook: COMFLASH_SCREENSHOT=path saves the window as it is
// first shown and then closes it as Done would.
void QtWindow::MaybeTakeScreenshot() {
    const char* path = std::getenv("COMFLASH_SCREENSHOT");
    if (screenshotDone_ || path == nullptr || *path == '\0' || endRequested_.load()) return;
    screenshotDone_ = true;
    if (!dialog_->grab().save(QString::fromLocal8Bit(path))) ReportWindowFault({WindowFaultKind::ScreenshotNotSaved, 0, path});
    events_.OnCancel();
}

// --- Widget events ---

void QtWindow::ButtonClicked(int id) {
    // Clicks outside the run, or after the end was requested, are dropped; the key and close box
    // handlers below keep the same rule.
    if (!running_ || endRequested_.load()) return;
    if (id == IdCancel) {
        events_.OnCancel();
    } else if (id == IdOk) {
        events_.OnOK();
    } else {
        events_.OnCommand(id);
    }
}

void QtWindow::KeyEscape() {
    if (running_ && !endRequested_.load()) events_.OnCancel();
}

void QtWindow::KeyEnter() {
    if (running_ && !endRequested_.load()) events_.OnOK();
}

void QtWindow::CloseBox() {
    if (running_ && !endRequested_.load()) events_.OnClose();
}

void QtWindow::StateChanged(bool active, bool minimised) {
    // Stored before the check below, so the flag is right even when OnActivate is not called.
    const bool was = minimised_.exchange(minimised);
    (void)was;
    if (running_ && !endRequested_.load()) events_.OnActivate(active ? 1 : 0, minimised);
}

// --- Controls (window thread) ---

bool QtWindow::HasItem(int id) const { return Find(id) != nullptr; }

void QtWindow::SetItemText(int id, const char* text) {
    const Control* c = Find(id);
    if (c == nullptr) return;
    const QString value = QString::fromUtf8(text != nullptr ? text : "");
    if (auto* edit = qobject_cast<QLineEdit*>(c->widget)) {
        FitText(edit, dialog_->font(), value);
        edit->setText(value);
        edit->setCursorPosition(0);
    } else if (auto* button = qobject_cast<QAbstractButton*>(c->widget)) {
        FitText(button, dialog_->font(), value);
        button->setText(value);
    } else if (auto* box = qobject_cast<QGroupBox*>(c->widget)) {
        box->setTitle(value);
    }
}

// An unknown id, or a control without text such as a progress bar, gives an empty string and
// returns 0.
int QtWindow::GetItemText(int id, char* buffer, int size) const {
    const Control* c = Find(id);
    QString value;
    if (c != nullptr) {
        if (auto* edit = qobject_cast<QLineEdit*>(c->widget)) {
            value = edit->text();
        } else if (auto* button = qobject_cast<QAbstractButton*>(c->widget)) {
            value = button->text();
        } else if (auto* box = qobject_cast<QGroupBox*>(c->widget)) {
            value = box->title();
        }
    }
    return CopyText(value, buffer, size);
}

// Qt moves the focus off a control that is disabled (to Done while Load
// waits for the run); it comes back when the control is enabled again, unless
// the operator has put it elsewhere meanwhile.
void QtWindow::EnableItem(int id, bool enable) {
    const Control* c = Find(id);
    if (c == nullptr) return;
    QWidget* widget = c->widget;
    const bool hadFocus = dialog_->focusWidget() == widget;
    widget->setEnabled(enable);
    if (!enable && hadFocus && dialog_->focusWidget() != widget) {
        parkedFocus_ = widget;
        focusMovedTo_ = dialog_->focusWidget();
    } else if (enable && widget == parkedFocus_) {
        QWidget* focus = dialog_->focusWidget();
        if (focus == focusMovedTo_ || focus == nullptr) widget->setFocus(Qt::OtherFocusReason);
        parkedFocus_ = focusMovedTo_ = nullptr;
    }
}

bool QtWindow::IsItemEnabled(int id) const {
    const Control* c = Find(id);
    return c != nullptr && !c->widget->testAttribute(Qt::WA_Disabled);
}

void QtWindow::ShowItem(int id, bool show) {
    if (const Control* c = Find(id)) c->widget->setVisible(show);
}

bool QtWindow::IsItemVisible(int id) const {
    const Control* c = Find(id);
    // Asks whether the control itself was hidden, not whether it is on screen: isVisible() would
    // be false for every control while the dialog is not shown.
    return c != nullptr && !c->widget->isHidden();
}

// Both ends of the id range are included. With 10, 12 and 11, button 11 is checked while 10 and 12
// are cleared; a checkId outside the range clears them all. setChecked does not emit clicked, so
// no OnCommand follows.
void QtWindow::CheckRadioButton(int firstId, int lastId, int checkId) {
    for (const Control& c : controls_) {
        if (c.id < firstId || c.id > lastId) continue;
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget)) {
            if (button->isCheckable()) button->setChecked(c.id == checkId);
        }
    }
}

bool QtWindow::IsChecked(int id) const {
    const Control* c = Find(id);
    if (c == nullptr) return false;
    auto* button = qobject_cast<QAbstractButton*>(c->widget);
    return button != nullptr && button->isChecked();
}

// MakeProgressBar sets the range 0 to 100, so 130 is stored as 100 and -5 as 0.
void QtWindow::SetProgressPos(int id, int position) {
    const Control* c = Find(id);
    if (c == nullptr) return;
    if (auto* bar = qobject_cast<QProgressBar*>(c->widget)) {
        // A progress control clamps to its range; QProgressBar would ignore the value.
        bar->setValue(std::clamp(position, bar->minimum(), bar->maximum()));
    }
}

int QtWindow::GetProgressPos(int id) const {
    const Control* c = Find(id);
    if (c == nullptr) return 0;
    auto* bar = qobject_cast<QProgressBar*>(c->widget);
    return bar != nullptr ? bar->value() : 0;
}

void QtWindow::SetTitle(const char* title) {
    dialog_->setWindowTitle(QString::fromUtf8(title != nullptr ? title : ""));
}

int QtWindow::GetTitle(char* buffer, int size) const { return CopyText(dialog_->windowTitle(), buffer, size); }

int QtWindow::AskYesNo(const char* text, const char* caption) {
    if (endRequested_.load()) return IdNo;
    QMessageBox box(QMessageBox::Warning, QString::fromUtf8(caption != nullptr ? caption : ""),
                    QString::fromUtf8(text != nullptr ? text : ""), QMessageBox::Yes | QMessageBox::No,
                    dialog_.get());
    box.setObjectName(QStringLiteral("question"));
    // A question has its title and its close (No), nothing to minimise or maximise.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                       Qt::WindowCloseButtonHint);
    // No is the default: a stray Enter must not leave a transfer half done;
    // Yes is chosen on purpose (a click, Y or Alt+Y, Tab then Enter).
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    QMessageBox* outer = question_;
    question_ = &box;
    // The question may be asked from inside Serve (a worker's synchronous
    // call), where the wake-up notifier cannot fire again until it returns;
    // a short timer keeps calls and messages moving behind the question.
    QTimer keepServing;
    keepServing.setTimerType(Qt::PreciseTimer);
    QObject::connect(&keepServing, &QTimer::timeout, [this] { Drain(); });
    keepServing.start(2);
    const int answer = box.exec();  // nested loop
    keepServing.stop();
    question_ = outer;
    return answer == QMessageBox::Yes ? IdYes : IdNo;
}

void QtWindow::SetItemToolTip(int id, const char* text) {
    if (const Control* c = Find(id)) c->widget->setToolTip(QString::fromUtf8(text != nullptr ? text : ""));
}

void QtWindow::SetIcon(int iconResource) {
    // A QIcon made from a missing file need not be null, so the available sizes are checked as
    // well.
    const QIcon icon(QStringLiteral(":/comflash/icons/%1.png").arg(iconResource));
    // No such resource: keep the system's default icon.
    if (!icon.isNull() && !icon.availableSizes().isEmpty()) dialog_->setWindowIcon(icon);
}

}  // namespace platform
