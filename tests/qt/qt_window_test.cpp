// The Qt window backend on its own, with a small dialog of the tests' own.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "platform/dialog_base.h"
#include "platform/qt/qt_layout.h"
#include "platform/qt/qt_window_factory.h"
#include "platform/wait_cursor.h"
#include "qt/qt_test_support.h"

namespace {

using platform::ControlKind;
using platform::ControlTemplate;

constexpr int IdGo = 100;
constexpr int IdA1 = 110, IdA2 = 111, IdA3 = 112;
constexpr int IdB1 = 120, IdB2 = 121;
constexpr int IdEdit = 200, IdPercent = 201, IdBar = 300;
constexpr unsigned Auto = platform::StyleAutoRadio;
// Opens a radio group: the entries after it that carry only Auto belong to the same group until
// the next StyleGroupStart. A1 and B1 use it, which gives the groups A1 to A3 and B1 to B2.
constexpr unsigned FirstAuto = platform::StyleAutoRadio | platform::StyleGroupStart | platform::StyleTabStop;

// The order of the entries matters as much as their positions. Radio groups run from one group
// start to the next, and A1 must stay the first entry with a tab stop because the layout test
// expects the initial focus there. Group boxes have no id of their own, so tests count them
// instead of looking them up.
constexpr ControlTemplate Controls[] = {
    {platform::NoControlId, ControlKind::GroupBox, 4, 4, 100, 50, "Letters", platform::StyleGroupStart},
    {IdA1, ControlKind::RadioButton, 10, 14, 40, 10, "A1", FirstAuto},
    {IdA2, ControlKind::RadioButton, 10, 26, 40, 10, "A2", Auto},
    {IdA3, ControlKind::RadioButton, 10, 38, 40, 10, "A3", Auto},
    {IdGo, ControlKind::PushButton, 110, 10, 50, 14, "Go", platform::StyleTabStop},
    {platform::NoControlId, ControlKind::GroupBox, 4, 58, 100, 30, "Numbers", platform::StyleGroupStart},
    {IdB1, ControlKind::RadioButton, 10, 70, 40, 10, "B1", FirstAuto},
    {IdB2, ControlKind::RadioButton, 55, 70, 40, 10, "B2", Auto},
    {IdEdit, ControlKind::EditField, 4, 92, 150, 13, "start", platform::StyleReadOnly | platform::StyleSunkenEdge},
    {IdPercent, ControlKind::EditField, 110, 30, 17, 12, "",
     platform::StyleReadOnly | platform::StyleRightAligned | platform::StyleNoBorder},
    {IdBar, ControlKind::ProgressBar, 4, 108, 150, 12, "", platform::StyleSmooth},
    {platform::IdCancel, ControlKind::PushButton, 110, 126, 50, 14, "Done",
     platform::StyleTabStop | platform::StyleGroupStart},
};
// The size of 170 by 146 is in dialog units and is repeated in the layout test, so the two must
// change together. The control count is computed from the array, so a new entry needs no change
// here.
constexpr platform::DialogTemplate Template = {
    7, 170, 146, "MS Sans Serif", 8, true, Controls, static_cast<int>(sizeof(Controls) / sizeof(Controls[0])),
};

// Records what the window reports; `script` runs on the window thread once the loop serves.
class TestDialog : public platform::DialogBase {
public:
    explicit TestDialog(platform::WindowFactory& factory) : DialogBase(Template, factory) {}

    // The two hooks run at different times. onInit runs right here, before the modal loop serves
    // anything, while script is only queued with a zero timer and runs from the loop. Either may
    // be left empty. The timer is bound to the window's widget, so the script is dropped if that
    // widget goes first.
    int OnInitDialog() override {
        ++initCalls;
        if (onInit) onInit();
        if (script) qttest::Soon(platform::QtWidgetOf(W()), script);
        return 1;
    }
    void OnCommand(int id) override { commands.push_back(id); }
    // With cancelEnds off, a test can send several cancels and count them while the dialog stays
    // open; with it on, the first cancel ends the run with IdCancel.
    void OnCancel() override {
        ++cancels;
        if (cancelEnds) EndDialog(platform::IdCancel);
    }
    void OnOK() override { ++oks; }
    void OnActivate(int state, bool minimised) override { activations.push_back({state, minimised}); }
    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t) override {
        messages.push_back({message, wparam});
        if (onMessage) onMessage(message, wparam);
        return 0;
    }

    platform::Window* W() const { return GetWindow(); }

    // Tests assign lambdas that capture their locals by reference, so those locals must live until
    // DoModal has returned.
    std::function<void()> onInit, script;
    std::function<void(unsigned, std::uintptr_t)> onMessage;
    bool cancelEnds = true;
    int initCalls = 0, cancels = 0, oks = 0;
    // These records are plain vectors without a lock. Tests read them from the script or after
    // DoModal has returned, not from their helper threads.
    std::vector<int> commands;
    std::vector<std::pair<int, bool>> activations;
    std::vector<std::pair<unsigned, std::uintptr_t>> messages;
};

class QtWindowTest : public ::testing::Test {
protected:
    // Lives in the fixture, so it is destroyed after the dialogs that test bodies build on it.
    platform::QtWindowFactory factory;
};

// Joins a helper thread, failing instead of hanging when it is stuck.
void JoinWithin(std::thread& thread, std::future<void>& finished) {
    // std::thread has no timed join, so the wait is on a future that the thread must fulfil as its
    // last step.
    if (finished.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
        ADD_FAILURE() << "helper thread is stuck";
        // Destroying a thread object that is still joinable terminates the process, which would
        // hide the failure just recorded.
        thread.detach();
        return;
    }
    thread.join();
}

TEST(DialogUnits, ConvertAsTheDialogManager) {
    // The classic 8-point dialog font has base units 6 x 13.
    const platform::DialogBaseUnits classic{6, 13};
    // Horizontal units are quarters of cx and vertical units are eighths of cy, rounded to the
    // nearest pixel with halves going up. For 228 that is 228 * 6 / 4 = 342 and 228 * 13 / 8 =
    // 370.5, so 371; for 7 it is 10.5, so 11, and 11.375, so 11.
    struct Row {
        int units, x, y;
    } rows[] = {{228, 342, 371}, {170, 255, 276}, {7, 11, 11}, {3, 5, 5}, {1, 2, 2}, {0, 0, 0}};
    for (const Row& row : rows) {
        EXPECT_EQ(platform::DialogXToPixels(row.units, classic), row.x) << row.units;
        EXPECT_EQ(platform::DialogYToPixels(row.units, classic), row.y) << row.units;
    }
    const QFont font = platform::DialogFont("MS Sans Serif", 8);
    const QFontMetrics metrics(font);
    const platform::DialogBaseUnits units = platform::MeasureBaseUnits(font);
    EXPECT_EQ(units.cy, metrics.height());
    const int average = metrics.horizontalAdvance(QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
    // The width is the average over the 52 letters, held as a whole number. Half a pixel allows
    // for rounding either way, so an average of 6.5 accepts both 6 and 7, and the tiny extra term
    // absorbs floating-point error.
    EXPECT_NEAR(units.cx, average / 52.0, 0.5 + 1e-9);
}

TEST_F(QtWindowTest, LaysOutTheTemplateInDialogUnits) {
    TestDialog dialog(factory);
    dialog.script = [&] {
        QWidget* top = platform::QtWidgetOf(dialog.W());
        ASSERT_NE(top, nullptr);
        // Expected pixels are computed from the font the window really has, so the checks hold
        // whichever font the system substitutes for the template's.
        const platform::DialogBaseUnits units = platform::MeasureBaseUnits(top->font());
        EXPECT_EQ(top->font().pointSize(), 8);
        EXPECT_EQ(top->size(), QSize(platform::DialogXToPixels(170, units), platform::DialogYToPixels(146, units)));
        EXPECT_EQ(top->minimumSize(), top->maximumSize());  // fixed size
        EXPECT_TRUE(top->windowFlags() & Qt::WindowMinimizeButtonHint);
        EXPECT_FALSE(top->windowFlags() & Qt::WindowMaximizeButtonHint);
        for (const ControlTemplate& c : Controls) {
            if (c.id == platform::NoControlId) continue;
            QWidget* w = qttest::Control(dialog.W(), c.id);
            ASSERT_NE(w, nullptr) << c.id;
            EXPECT_EQ(w->geometry(), QRect(platform::DialogXToPixels(c.x, units), platform::DialogYToPixels(c.y, units),
                                           platform::DialogXToPixels(c.width, units),
                                           platform::DialogYToPixels(c.height, units)))
                << c.id;
        }
        EXPECT_EQ(top->findChildren<QGroupBox*>().size(), 2);
        auto* percent = qttest::Control<QLineEdit>(dialog.W(), IdPercent);
        EXPECT_TRUE(percent->isReadOnly());
        EXPECT_FALSE(percent->hasFrame());
        EXPECT_TRUE(percent->alignment() & Qt::AlignRight);
        EXPECT_TRUE(qttest::Control<QLineEdit>(dialog.W(), IdEdit)->hasFrame());
        // No default button, and focus starts on the first tab stop.
        for (QPushButton* b : top->findChildren<QPushButton*>()) EXPECT_FALSE(b->isDefault());
        EXPECT_EQ(top->focusWidget(), qttest::Control(dialog.W(), IdA1));
        // The value given here is what DoModal returns below, which also shows that the script ran
        // to its end.
        dialog.EndDialog(5);
    };
    EXPECT_EQ(dialog.DoModal(), 5);
}

TEST_F(QtWindowTest, ControlsKeepTextStateAndProgress) {
    TestDialog dialog(factory);
    dialog.onInit = [&] {
        platform::Window* w = dialog.W();
        char text[64];
        // The result is the length of the text without its terminator.
        EXPECT_EQ(w->GetItemText(IdEdit, text, sizeof text), 5);
        EXPECT_STREQ(text, "start");
        w->SetItemText(IdEdit, " Ready       ");
        EXPECT_EQ(w->GetItemText(IdEdit, text, sizeof text), 13);
        EXPECT_STREQ(text, " Ready       ");  // blanks kept
        // A short buffer cuts the text but not the result: with 4 bytes, three characters and the
        // terminator are stored, while the full length of 13 is still returned.
        EXPECT_EQ(w->GetItemText(IdEdit, text, 4), 13);
        EXPECT_STREQ(text, " Re");
        w->SetItemText(IdGo, "Load");
        EXPECT_EQ(qttest::Control<QPushButton>(w, IdGo)->text(), "Load");
        EXPECT_TRUE(w->HasItem(IdBar));
        EXPECT_FALSE(w->HasItem(999));
        w->SetItemText(999, "nothing");  // no such control: no effect
        EXPECT_EQ(w->GetItemText(999, text, sizeof text), 0);
        EXPECT_STREQ(text, "");
        for (int pos : {0, 42, 99, 100}) {
            w->SetProgressPos(IdBar, pos);
            EXPECT_EQ(w->GetProgressPos(IdBar), pos);
        }
        w->SetProgressPos(IdBar, 250);
        EXPECT_EQ(w->GetProgressPos(IdBar), 100);  // clamped, not ignored
        w->EnableItem(IdGo, false);
        EXPECT_FALSE(w->IsItemEnabled(IdGo));
        w->ShowItem(IdPercent, false);
        EXPECT_FALSE(w->IsItemVisible(IdPercent));
        w->ShowItem(IdPercent, true);
        EXPECT_TRUE(w->IsItemVisible(IdPercent));
        w->SetTitle("Title v1");
        EXPECT_EQ(w->GetTitle(text, sizeof text), 8);
        EXPECT_STREQ(text, "Title v1");
        w->CheckRadioButton(IdA1, IdA3, IdA2);
        EXPECT_TRUE(w->IsChecked(IdA2));
        EXPECT_FALSE(w->IsChecked(IdA1));
        w->CheckRadioButton(IdB1, IdB2, IdB1);
        EXPECT_TRUE(w->IsChecked(IdA2));  // the other group is untouched
        // Id 0 lies outside the range from A1 to A3, so the call only clears, and A2 loses the
        // check it was given above.
        w->CheckRadioButton(IdA1, IdA3, 0);
        EXPECT_FALSE(w->IsChecked(IdA2));  // nothing of the range checked
    };
    dialog.script = [&] { dialog.EndDialog(1); };
    EXPECT_EQ(dialog.DoModal(), 1);
}

TEST_F(QtWindowTest, RadioGroupsComeFromTheTemplate) {
    TestDialog dialog(factory);
    dialog.script = [&] {
        platform::Window* w = dialog.W();
        // Checking by code only sets the starting state. It reports no command, which is why A1
        // and B1 are absent from the list compared at the end.
        w->CheckRadioButton(IdA1, IdA3, IdA1);
        w->CheckRadioButton(IdB1, IdB2, IdB1);
        QTest::mouseClick(qttest::Control(w, IdA3), Qt::LeftButton);
        EXPECT_TRUE(w->IsChecked(IdA3));
        EXPECT_FALSE(w->IsChecked(IdA1));
        EXPECT_TRUE(w->IsChecked(IdB1));  // another group
        QTest::mouseClick(qttest::Control(w, IdA3), Qt::LeftButton);
        EXPECT_TRUE(w->IsChecked(IdA3));  // a second click keeps it checked
        QTest::mouseClick(qttest::Control(w, IdB2), Qt::LeftButton);
        EXPECT_TRUE(w->IsChecked(IdB2));
        EXPECT_FALSE(w->IsChecked(IdB1));
        EXPECT_TRUE(w->IsChecked(IdA3));
        // Arrow keys move through the group and select, skipping disabled buttons.
        w->EnableItem(IdA1, false);
        // Down from A3, the last of its group, wraps to A1, which is disabled, and so lands on A2.
        qttest::Control(w, IdA3)->setFocus();
        QTest::keyClick(qttest::Control(w, IdA3), Qt::Key_Down);
        EXPECT_TRUE(w->IsChecked(IdA2));  // wrapped past the disabled A1
        QTest::mouseClick(qttest::Control(w, IdGo), Qt::LeftButton);
        w->EnableItem(IdGo, false);
        QTest::mouseClick(qttest::Control(w, IdGo), Qt::LeftButton);  // disabled: nothing
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    // One entry for each user action that took effect: the second click on A3 reports again
    // although the state did not change, the arrow key reports A2 like a click, and the click on
    // the disabled Go adds nothing.
    EXPECT_EQ(dialog.commands, (std::vector<int>{IdA3, IdA3, IdB2, IdA2, IdGo}));
}

TEST_F(QtWindowTest, KeysAndCloseBoxReachTheirHandlers) {
    TestDialog dialog(factory);
    // Keeps the dialog open through the first three cancels, which come from Escape, the close box
    // and Done.
    dialog.cancelEnds = false;
    dialog.script = [&] {
        platform::Window* w = dialog.W();
        QWidget* top = platform::QtWidgetOf(w);
        qttest::Control(w, IdA1)->setFocus();
        QTest::keyClick(qttest::Control(w, IdA1), Qt::Key_Return);  // no default button: OK
        EXPECT_EQ(dialog.oks, 1);
        QTest::keyClick(qttest::Control(w, IdEdit), Qt::Key_Enter, Qt::KeypadModifier);
        EXPECT_EQ(dialog.oks, 2);
        QTest::keyClick(qttest::Control(w, IdA1), Qt::Key_Escape);
        EXPECT_EQ(dialog.cancels, 1);
        top->close();  // the close box
        EXPECT_EQ(dialog.cancels, 2);
        EXPECT_TRUE(top->isVisible());  // closing is the handler's decision
        QTest::mouseClick(qttest::Control(w, platform::IdCancel), Qt::LeftButton);
        EXPECT_EQ(dialog.cancels, 3);  // Done is the cancel command, not a plain command
        qttest::Control(w, IdGo)->setFocus();
        QTest::keyClick(qttest::Control(w, IdGo), Qt::Key_Return);  // a focused push button takes Enter
        EXPECT_EQ(dialog.oks, 2);
        // From here a cancel ends the run, so the next Escape is the fourth cancel and gives
        // DoModal its result.
        dialog.cancelEnds = true;
        QTest::keyClick(qttest::Control(w, IdA1), Qt::Key_Escape);
    };
    EXPECT_EQ(dialog.DoModal(), platform::IdCancel);
    EXPECT_EQ(dialog.commands, (std::vector<int>{IdGo}));
    EXPECT_EQ(dialog.cancels, 4);
    // The widget outlives the run and is only hidden, so it can still be queried while the dialog
    // object exists.
    EXPECT_FALSE(platform::QtWidgetOf(dialog.W())->isVisible());
}

// As a run does it: the push button that has the focus disables itself with
// the radio buttons; the focus goes to the next tab stop (Done), so Esc, Enter
// and Tab keep working, and comes back when the run enables them again.
TEST_F(QtWindowTest, FocusFollowsTheRun) {
    TestDialog dialog(factory);
    dialog.cancelEnds = false;
    dialog.script = [&] {
        platform::Window* w = dialog.W();
        QWidget* top = platform::QtWidgetOf(w);
        QWidget* go = qttest::Control(w, IdGo);
        QWidget* done = qttest::Control(w, platform::IdCancel);
        const int run[] = {IdA1, IdA2, IdA3, IdB1, IdB2, IdGo};
        for (int round = 0; round < 2; ++round) {
            go->setFocus(Qt::TabFocusReason);
            for (const int id : run) w->EnableItem(id, false);
            EXPECT_EQ(top->focusWidget(), done) << round;
            QTest::keyClick(top->focusWidget(), Qt::Key_Tab);
            EXPECT_EQ(top->focusWidget(), done) << round;  // the only tab stop left
            for (const int id : run) w->EnableItem(id, true);
            EXPECT_EQ(top->focusWidget(), go) << round;
        }
        // Focus put elsewhere by the operator during the run stays there.
        go->setFocus(Qt::TabFocusReason);
        w->EnableItem(IdGo, false);
        qttest::Control(w, IdEdit)->setFocus(Qt::MouseFocusReason);
        w->EnableItem(IdGo, true);
        EXPECT_EQ(top->focusWidget(), qttest::Control(w, IdEdit));
        // Keys on Done during the run: Esc and Enter both reach Done's handler.
        go->setFocus(Qt::TabFocusReason);
        for (const int id : run) w->EnableItem(id, false);
        QTest::keyClick(top->focusWidget(), Qt::Key_Escape);
        QTest::keyClick(top->focusWidget(), Qt::Key_Return);
        EXPECT_EQ(dialog.cancels, 2);
        dialog.EndDialog(1);
    };
    dialog.DoModal();
}

TEST_F(QtWindowTest, CallSyncRunsOnTheWindowThreadUntilTheRunEnds) {
    TestDialog dialog(factory);
    std::atomic<int> ranOnWindowThread{0}, calls{0};
    std::atomic<bool> refused{false};
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();
    std::thread worker;
    dialog.script = [&] {
        worker = std::thread([&] {
            struct Context {
                TestDialog* dialog;
                std::atomic<int>* ran;
            } context{&dialog, &ranOnWindowThread};
            // CallSync takes a plain function and one pointer, so the lambda can capture nothing
            // and reaches everything through the context. The context may sit on the worker's
            // stack because the worker waits for the call.
            auto fn = [](void* c) {
                auto* ctx = static_cast<Context*>(c);
                if (ctx->dialog->W()->IsWindowThread()) ctx->ran->fetch_add(1);
                ctx->dialog->W()->SetItemText(IdEdit, "from the worker");
            };
            // Calls keep being served until the window ends the run; the
            // call in progress at that moment and every later one return false.
            while (dialog.W()->CallSync(fn, &context)) calls.fetch_add(1);
            refused = !dialog.W()->CallSync(fn, &context);
            finished.set_value();
        });
        // WaitUntil processes events on the window thread, and that is what serves the worker's
        // calls; blocking here without it would stall both threads.
        ASSERT_TRUE(qttest::WaitUntil([&] { return calls.load() >= 50; }));
        char text[32];
        dialog.W()->GetItemText(IdEdit, text, sizeof text);
        EXPECT_STREQ(text, "from the worker");
        dialog.EndDialog(3);  // the worker may be waiting in a call right now
    };
    EXPECT_EQ(dialog.DoModal(), 3);
    // Joined only after DoModal has returned, since the worker leaves its loop when a call is
    // refused, and that happens once the run has ended.
    JoinWithin(worker, finishedFuture);
    EXPECT_TRUE(refused);
    // Ties the result of CallSync to its effect: a call that returned true ran once on the window
    // thread, and the one that returned false did not run at all. Had a refused call run as well,
    // the first number would be larger.
    EXPECT_EQ(ranOnWindowThread.load(), calls.load());
    // After the run, no call waits.
    EXPECT_FALSE(dialog.W()->CallSync([](void*) { ADD_FAILURE() << "ran after the end"; }, nullptr));
    std::thread late([&] {
        EXPECT_FALSE(dialog.W()->CallSync([](void*) { ADD_FAILURE() << "ran after the end"; }, nullptr));
    });
    late.join();
}

TEST_F(QtWindowTest, EndModalFromAnotherThreadBeforeTheLoopStarts) {
    TestDialog dialog(factory);
    dialog.onInit = [&] {
        std::thread other([&] { dialog.EndDialog(9); });
        // The window thread is blocked in this join, so EndDialog must finish on the other thread
        // without needing the window thread to serve anything.
        other.join();
        EXPECT_TRUE(dialog.W()->ModalEnded());
        // A call made now does not wait for a loop that will never serve it.
        std::thread caller([&] { EXPECT_FALSE(dialog.W()->CallSync([](void*) {}, nullptr)); });
        caller.join();
    };
    // The result set during OnInitDialog survives, and DoModal returns it without entering the
    // loop.
    EXPECT_EQ(dialog.DoModal(), 9);
    EXPECT_EQ(dialog.initCalls, 1);
    EXPECT_FALSE(platform::QtWidgetOf(dialog.W())->isVisible());  // never shown
}

TEST_F(QtWindowTest, EndModalFromAnotherThreadWhileRunning) {
    TestDialog dialog(factory);
    std::thread other;
    dialog.script = [&] { other = std::thread([&] { dialog.EndDialog(4); }); };
    EXPECT_EQ(dialog.DoModal(), 4);
    // The script assigned this thread on the window thread during DoModal, so it is ready to join
    // once that returns.
    other.join();
}

TEST_F(QtWindowTest, PostedMessagesArriveInOrderAndNoneIsLost) {
    TestDialog dialog(factory);
    // Data is posted with the same parameters each time, while Numbered carries a running index
    // that makes each message distinct.
    constexpr unsigned Data = 0x784, Ended = 0x5F5, Numbered = 0x500;
    std::thread poster;
    dialog.script = [&] {
        // Posted on the window thread while it is busy: more distinct messages
        // than the ring holds, all delivered afterwards in posting order.
        for (unsigned i = 0; i < 200; ++i) dialog.W()->Post(Numbered, i, 0);
        ASSERT_TRUE(qttest::WaitUntil([&] { return dialog.messages.size() >= 200; }));
        // Starts the record afresh, so the count and the last entry checked at the end concern
        // only the flood.
        dialog.messages.clear();
        // A flood of identical data messages from another thread, then the
        // run's end message and the end itself from the same thread.
        poster = std::thread([&] {
            for (int i = 0; i < 20000; ++i) dialog.W()->Post(Data, 0, 0);
            dialog.W()->Post(Ended, 0, 0);
            // The end follows the last post at once, so the messages still queued at that moment
            // have to be delivered before the run is over.
            dialog.EndDialog(2);
        });
    };
    dialog.DoModal();
    poster.join();
    ASSERT_FALSE(dialog.messages.empty());
    EXPECT_EQ(dialog.messages.back().first, Ended);  // not lost, and after every data message
    int dataCount = 0;
    for (const auto& m : dialog.messages) dataCount += m.first == Data ? 1 : 0;
    // The bounds are loose because identical messages waiting together may be merged: at least one
    // must arrive, and no more than were posted.
    EXPECT_GE(dataCount, 1);
    EXPECT_LE(dataCount, 20000);
    // Once the window is closed, posting is harmless and delivers nothing.
    const std::size_t before = dialog.messages.size();
    dialog.W()->Post(Data, 1, 1);
    // Gives a wrongly queued message the chance to arrive; without this the size could not change
    // and the check would prove nothing.
    QCoreApplication::processEvents();
    EXPECT_EQ(dialog.messages.size(), before);
}

TEST_F(QtWindowTest, NumberedMessagesKeepTheirOrder) {
    TestDialog dialog(factory);
    std::thread poster;
    dialog.script = [&] {
        poster = std::thread([&] {
            for (unsigned i = 0; i < 500; ++i) dialog.W()->Post(0x500, i, static_cast<std::intptr_t>(i));
        });
        ASSERT_TRUE(qttest::WaitUntil([&] { return dialog.messages.size() >= 500; }));
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    poster.join();
    // Messages with differing parameters must not be merged, so the count is exact here, unlike in
    // the flood of identical ones.
    ASSERT_EQ(dialog.messages.size(), 500u);
    for (unsigned i = 0; i < 500; ++i) EXPECT_EQ(dialog.messages[i].second, i);
}

TEST_F(QtWindowTest, QuestionIsANestedLoopThatKeepsServing) {
    TestDialog dialog(factory);
    std::atomic<int> served{0};
    std::atomic<bool> stop{false};
    std::promise<void> finished;
    std::future<void> finishedFuture = finished.get_future();
    std::thread worker;
    int firstAnswer = 0, secondAnswer = 0;
    dialog.script = [&] {
        platform::Window* w = dialog.W();
        worker = std::thread([&, w] {
            auto fn = [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
            // Ends on the flag, or on a refused call if the run is over first, so the thread
            // cannot loop on after the dialog.
            while (!stop && w->CallSync(fn, &served)) {
                w->Post(0x784, 0, 0);
            }
            finished.set_value();
        });
        // Answered only after the worker's calls went through while it was shown.
        int servedAtShow = -1;
        // The condition is polled by a timer on the window thread. Its first call finds the box
        // open, notes the count and checks the box's properties once; later calls wait for more
        // than 20 further calls. If 7 were served at that point, No is clicked once the count
        // reaches 28.
        qttest::AnswerWhenShown(w, QMessageBox::No, [&] {
            QMessageBox* box = qttest::OpenQuestion(w);
            if (servedAtShow < 0) {
                servedAtShow = served;
                EXPECT_EQ(box->icon(), QMessageBox::Warning);
                EXPECT_EQ(box->windowTitle(), "Caption v1");
                EXPECT_EQ(box->text(), "Really?");
                EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            }
            return served > servedAtShow + 20;
        });
        // Blocks in the question's own loop, so the answering timer has to be started before it.
        firstAnswer = w->AskYesNo("Really?", "Caption v1");
        const std::size_t messagesSeen = dialog.messages.size();
        EXPECT_GT(messagesSeen, 0u);
        // Enter takes the default answer, No; Yes takes a key of its own.
        auto answerByKey = [&](Qt::Key key, Qt::KeyboardModifiers modifiers) {
            // The key press is queued before AskYesNo blocks and then runs inside the question's
            // loop. The captured references stay valid because this frame waits there for the
            // answer.
            qttest::Soon(platform::QtWidgetOf(w), [&, key, modifiers] {
                ASSERT_TRUE(qttest::WaitUntil([&] { return qttest::OpenQuestion(w) != nullptr; }));
                QMessageBox* box = qttest::OpenQuestion(w);
                QTest::keyClick(box, key, modifiers);
                // A key that answers nothing must fail the test, not hang it.
                if (!qttest::WaitUntil([&] { return qttest::OpenQuestion(w) == nullptr; }, 5000)) {
                    ADD_FAILURE() << "key " << key << " did not answer the question";
                    qttest::OpenQuestion(w)->button(QMessageBox::No)->click();
                }
            });
            return w->AskYesNo("Really?", "Caption v1");
        };
        secondAnswer = answerByKey(Qt::Key_Return, Qt::NoModifier);
        EXPECT_EQ(answerByKey(Qt::Key_Enter, Qt::KeypadModifier), platform::IdNo);
        EXPECT_EQ(answerByKey(Qt::Key_Escape, Qt::NoModifier), platform::IdNo);
        EXPECT_EQ(answerByKey(Qt::Key_Y, Qt::NoModifier), platform::IdYes);
        // Set before the dialog ends so that the worker normally stops by itself.
        stop = true;
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    JoinWithin(worker, finishedFuture);
    EXPECT_EQ(firstAnswer, platform::IdNo);
    EXPECT_EQ(secondAnswer, platform::IdNo);
}

// A question asked from a worker runs inside a served call; other threads'
// calls and posts must still get through while it is shown.
TEST_F(QtWindowTest, QuestionAskedFromAWorkerKeepsServingOthers) {
    TestDialog dialog(factory);
    std::atomic<int> served{0};
    std::atomic<bool> stop{false};
    std::promise<void> askerDone, callerDone;
    std::future<void> askerFuture = askerDone.get_future(), callerFuture = callerDone.get_future();
    std::thread asker, caller;
    std::atomic<int> answer{0};
    dialog.script = [&] {
        platform::Window* w = dialog.W();
        // Negative means that the question has not been seen yet. The script and the timer's
        // condition both run on the window thread, so this needs no atomic.
        int servedAtShow = -1;
        std::size_t messagesAtShow = 0;
        qttest::AnswerWhenShown(w, QMessageBox::Yes, [&] {
            if (servedAtShow < 0) {
                servedAtShow = served;
                messagesAtShow = dialog.messages.size();
            }
            // Both kinds of traffic must advance while the box is open, since calls could still
            // get through when posted messages are held back.
            return served > servedAtShow + 20 && dialog.messages.size() > messagesAtShow;
        });
        asker = std::thread([&] {
            answer = dialog.AskYesNo("From the worker?", "Caption");
            askerDone.set_value();
        });
        caller = std::thread([&, w] {
            auto fn = [](void* c) { static_cast<std::atomic<int>*>(c)->fetch_add(1); };
            while (!stop && w->CallSync(fn, &served)) w->Post(0x784, 0, 0);
            callerDone.set_value();
        });
        // The asker's call is served from inside this wait, so the question's loop nests in it and
        // the condition is looked at again only after the answer. Zero stands for no answer yet.
        ASSERT_TRUE(qttest::WaitUntil([&] { return answer != 0; }));
        stop = true;
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    JoinWithin(asker, askerFuture);
    JoinWithin(caller, callerFuture);
    EXPECT_EQ(answer.load(), platform::IdYes);
}

TEST_F(QtWindowTest, TheEndOfTheRunClosesAnOpenQuestion) {
    TestDialog dialog(factory);
    int answer = 0;
    std::thread ender;
    dialog.script = [&] {
        ender = std::thread([&] {
            // Ends the run as a worker would at its end, while the question is open.
            while (!dialog.W()->ModalEnded()) {
                bool open = false;
                struct Probe {
                    TestDialog* d;
                    bool* open;
                } probe{&dialog, &open};
                // Widgets may be touched only on the window thread, so the worker looks for the
                // question through a call. If the call is refused, open stays false and the loop
                // condition notices the end.
                dialog.W()->CallSync([](void* c) {
                    auto* p = static_cast<Probe*>(c);
                    *p->open = qttest::OpenQuestion(p->d->W()) != nullptr;
                }, &probe);
                if (open) dialog.EndDialog(6);
                std::this_thread::yield();
            }
        });
        answer = dialog.W()->AskYesNo("Still there?", "Caption");
    };
    EXPECT_EQ(dialog.DoModal(), 6);
    ender.join();
    // Nobody pressed a button: a question closed by the end of the run counts as No.
    EXPECT_EQ(answer, platform::IdNo);
}

TEST_F(QtWindowTest, MinimisedStateAndActivationReachOnActivate) {
    TestDialog dialog(factory);
    std::atomic<bool> seenMinimised{false};
    dialog.script = [&] {
        QWidget* top = platform::QtWidgetOf(dialog.W());
        // Drops the activations from opening the window, so the entries checked below come from
        // the state changes made here.
        dialog.activations.clear();
        top->setWindowState(Qt::WindowMinimized);
        std::thread probe([&] { seenMinimised = dialog.IsMinimised(); });  // a direct query from any thread
        // The window thread waits in this join, so IsMinimised must answer on the calling thread;
        // a query that went through the window thread would deadlock.
        probe.join();
        ASSERT_FALSE(dialog.activations.empty());
        EXPECT_TRUE(dialog.activations.back().second);
        top->setWindowState(Qt::WindowNoState);
        EXPECT_FALSE(dialog.activations.back().second);
        EXPECT_FALSE(dialog.IsMinimised());
        dialog.EndDialog(1);
    };
    dialog.DoModal();
    EXPECT_TRUE(seenMinimised);
}

TEST_F(QtWindowTest, WaitCursorShowsTheOverrideCursor) {
    // Qt returns null when no override cursor is set, so the test starts and ends with none.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    {
        platform::WaitCursor wait;
        ASSERT_NE(QApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Made on another thread, the change reaches the window thread.
    std::thread worker([] { platform::WaitCursor wait; });
    worker.join();
    // Lets changes queued by the worker take effect. Setting and restoring must balance, or an
    // override cursor would be left behind.
    QCoreApplication::processEvents();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
