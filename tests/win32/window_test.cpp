// The native Win32 dialog backend, driven for real (under Wine in CI): the
// dialog is built from the main window's template, messages are sent to its
// controls as the system would, and other threads call in as the download
// thread does.
#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <dbt.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/dialog_resource.h"
#include "platform/win32/win32_window.h"
#include "platform/window_messages.h"
#include "ui/main_window_template.h"

namespace {

using platform::Window;

// Unique per process: test processes running side by side share one desktop.
const std::string TitleText = "comflash window test " + std::to_string(GetCurrentProcessId());
const char* const Title = TitleText.c_str();
const std::string QuestionCaption = "question " + std::to_string(GetCurrentProcessId());

// Records what the window reports; `init` and `onCommand` let a test act.
struct Recorder : platform::WindowEvents {
    Window* window = nullptr;
    std::function<void()> init;
    std::function<void(int)> onCommand;
    std::vector<int> commands;
    int cancels = 0, oks = 0;
    int operatorCloses = 0, outsideCloses = 0;
    std::vector<std::pair<int, bool>> activations;
    std::vector<unsigned> messages;
    std::uintptr_t lastWparam = 0;
    std::intptr_t lastLparam = 0;
    DWORD initThread = 0;

    int OnInitDialog() override {
        initThread = GetCurrentThreadId();
        window->SetTitle(Title);
        if (init) init();
        return 1;
    }
    void OnCommand(int id) override {
        commands.push_back(id);
        if (onCommand) onCommand(id);
    }
    void OnCancel() override {
        ++cancels;
        window->EndModal(platform::IdCancel);
    }
    void OnClose() override {
        ++operatorCloses;
        OnCancel();
    }
    void OnOutsideClose() override {
        ++outsideCloses;
        OnCancel();
    }
    void OnOK() override {
        ++oks;
        window->EndModal(platform::IdOk);
    }
    void OnActivate(int state, bool minimised) override { activations.emplace_back(state, minimised); }
    long OnMessage(unsigned message, std::uintptr_t wparam, std::intptr_t lparam) override {
        messages.push_back(message);
        lastWparam = wparam;
        lastLparam = lparam;
        return 77;
    }
};

class Win32WindowTest : public testing::Test {
protected:
    void SetUp() override {
        window_ = factory_.Create(UpdateDialogTemplate(), events_);
        events_.window = window_.get();
    }
    HWND Dialog() const { return FindWindowA(nullptr, Title); }
    HWND Item(int id) const { return GetDlgItem(Dialog(), id); }

    platform::Win32WindowFactory factory_;
    Recorder events_;
    std::unique_ptr<Window> window_;
};

TEST_F(Win32WindowTest, ControlsFollowTheTemplate) {
    events_.init = [&] {
        HWND dialog = Dialog();
        ASSERT_NE(dialog, nullptr);
        char name[64] = {};
        GetClassNameA(Item(IdcProgressBar), name, sizeof name);
        EXPECT_STREQ(name, "msctls_progress32");
        EXPECT_NE(GetWindowLongA(Item(IdcProgressBar), GWL_STYLE) & PBS_SMOOTH, 0);
        GetClassNameA(Item(IdcStatusField), name, sizeof name);
        EXPECT_EQ(_stricmp(name, "Edit"), 0);
        EXPECT_NE(GetWindowLongA(Item(IdcStatusField), GWL_STYLE) & ES_READONLY, 0);
        EXPECT_NE(GetWindowLongA(Item(IdcPercentField), GWL_STYLE) & ES_RIGHT, 0);
        // Radio groups: the first button of each group starts a group.
        EXPECT_NE(GetWindowLongA(Item(IdcEnglish), GWL_STYLE) & WS_GROUP, 0);
        EXPECT_EQ(GetWindowLongA(Item(IdcFrench), GWL_STYLE) & WS_GROUP, 0);
        EXPECT_NE(GetWindowLongA(Item(IdcCom1), GWL_STYLE) & WS_GROUP, 0);
        EXPECT_EQ(GetWindowLongA(Item(IdcCom2), GWL_STYLE) & 0xF, BS_AUTORADIOBUTTON);
        // The dialog font as the template asks for it.
        auto font = reinterpret_cast<HFONT>(SendMessageA(dialog, WM_GETFONT, 0, 0));
        LOGFONTA face{};
        ASSERT_NE(GetObjectA(font, sizeof face, &face), 0);
        EXPECT_STREQ(face.lfFaceName, "MS Sans Serif");
        // Fixed size with a minimise box, no maximise box; shown in the task bar.
        const LONG style = GetWindowLongA(dialog, GWL_STYLE);
        EXPECT_NE(style & WS_MINIMIZEBOX, 0);
        EXPECT_EQ(style & (WS_MAXIMIZEBOX | WS_THICKFRAME), 0);
        EXPECT_NE(GetWindowLongA(dialog, GWL_EXSTYLE) & WS_EX_APPWINDOW, 0);
        // Template text of every control, and no control without an id is reachable.
        char text[64];
        window_->GetItemText(IdcPortuguese, text, sizeof text);
        EXPECT_STREQ(text, "Portuguese");
        EXPECT_FALSE(window_->HasItem(platform::NoControlId));
        EXPECT_FALSE(window_->HasItem(1018));
        EXPECT_TRUE(window_->HasItem(IdcDone));
        window_->EndModal(42);
    };
    EXPECT_EQ(window_->RunModal(), 42);
    EXPECT_TRUE(window_->ModalEnded());
}

TEST_F(Win32WindowTest, ItemOperationsOnTheWindowThread) {
    events_.init = [&] {
        Window& w = *window_;
        EXPECT_TRUE(w.IsWindowThread());
        w.SetItemText(IdcStatusField, " Ready       ");
        char small[5];
        EXPECT_EQ(w.GetItemText(IdcStatusField, small, sizeof small), 13);  // full length, text cut
        EXPECT_STREQ(small, " Rea");
        w.EnableItem(IdcLoad, false);
        EXPECT_FALSE(w.IsItemEnabled(IdcLoad));
        w.EnableItem(IdcLoad, true);
        EXPECT_TRUE(w.IsItemEnabled(IdcLoad));
        w.ShowItem(IdcPercentField, false);
        EXPECT_FALSE(w.IsItemVisible(IdcPercentField));
        w.ShowItem(IdcPercentField, true);
        EXPECT_TRUE(w.IsItemVisible(IdcPercentField));
        w.SetProgressPos(IdcProgressBar, 99);
        EXPECT_EQ(w.GetProgressPos(IdcProgressBar), 99);
        w.CheckRadioButton(IdcCom1, IdcCom4, IdcCom3);
        EXPECT_TRUE(w.IsChecked(IdcCom3));
        EXPECT_FALSE(w.IsChecked(IdcCom1));
        char title[64];
        EXPECT_EQ(w.GetTitle(title, sizeof title), static_cast<int>(std::strlen(Title)));
        EXPECT_STREQ(title, Title);
        EXPECT_FALSE(w.IsMinimised());
        w.EndModal(platform::IdOk);
    };
    EXPECT_EQ(window_->RunModal(), platform::IdOk);
}

TEST_F(Win32WindowTest, ClicksReachTheDialogAndRadioGroupsStayApart) {
    events_.init = [&] {
        window_->CheckRadioButton(IdcEnglish, IdcPortuguese, IdcEnglish);
        window_->CheckRadioButton(IdcCom1, IdcCom4, IdcCom1);
        SendMessageA(Item(IdcGerman), BM_CLICK, 0, 0);
        SendMessageA(Item(IdcCom4), BM_CLICK, 0, 0);
        SendMessageA(Item(IdcLoad), BM_CLICK, 0, 0);
        // Automatic radio buttons: each click unchecks the rest of its own group only.
        EXPECT_TRUE(window_->IsChecked(IdcGerman));
        EXPECT_FALSE(window_->IsChecked(IdcEnglish));
        EXPECT_TRUE(window_->IsChecked(IdcCom4));
        EXPECT_FALSE(window_->IsChecked(IdcCom1));
        SendMessageA(Dialog(), WM_COMMAND, MAKEWPARAM(IdcStatusField, EN_CHANGE),
                     reinterpret_cast<LPARAM>(Item(IdcStatusField)));  // not a click
        window_->EndModal(platform::IdOk);
    };
    window_->RunModal();
    EXPECT_EQ(events_.commands, (std::vector<int>{IdcGerman, IdcCom4, IdcLoad}));
}

// The system's device-change broadcasts of the ports class reach the dialog
// as WM_DEVICES_CHANGED; its other device-change messages do not.
TEST_F(Win32WindowTest, ADeviceChangeReachesTheDialog) {
    events_.init = [&] {
        DEV_BROADCAST_DEVICEINTERFACE_A arrival{};
        arrival.dbcc_size = sizeof arrival;
        arrival.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        const std::pair<WPARAM, bool> kinds[] = {
            {DBT_DEVICEARRIVAL, true}, {DBT_DEVICEREMOVECOMPLETE, true}, {DBT_DEVNODES_CHANGED, true},
            {DBT_QUERYCHANGECONFIG, false}, {DBT_DEVICEQUERYREMOVE, false},
        };
        for (const auto& [kind, told] : kinds) {
            const std::size_t before = events_.messages.size();
            const LPARAM data = kind == DBT_DEVNODES_CHANGED ? 0 : reinterpret_cast<LPARAM>(&arrival);
            SendMessageA(Dialog(), WM_DEVICECHANGE, kind, data);
            EXPECT_EQ(events_.messages.size(), before + (told ? 1 : 0)) << kind;
            if (told && events_.messages.size() > before) {
                EXPECT_EQ(events_.messages.back(), WM_DEVICES_CHANGED);
            }
        }
        window_->EndModal(platform::IdOk);
    };
    window_->RunModal();
}

// Done (command 2), the close box and Esc end in OnCancel; Enter in OnOK.
// The close box and Alt+F4 (SC_CLOSE) are the operator's close; a bare
// WM_CLOSE (another program's polite close) and the session's end are not.
TEST_F(Win32WindowTest, CancelAndOkRoutes) {
    struct Case {
        const char* what;
        std::function<void(HWND)> act;
        int cancels, oks, result;
        int operatorCloses = 0, outsideCloses = 0;
    };
    const Case cases[] = {
        {"Done button", [&](HWND) { PostMessageA(Item(IdcDone), BM_CLICK, 0, 0); }, 1, 0, platform::IdCancel},
        {"close box", [](HWND d) { PostMessageA(d, WM_SYSCOMMAND, SC_CLOSE, 0); }, 1, 0, platform::IdCancel, 1, 0},
        {"Alt+F4", [](HWND d) { PostMessageA(d, WM_SYSKEYDOWN, VK_F4, 1 << 29); }, 1, 0, platform::IdCancel, 1, 0},
        {"WM_CLOSE", [](HWND d) { PostMessageA(d, WM_CLOSE, 0, 0); }, 1, 0, platform::IdCancel, 0, 1},
        {"end of session", [](HWND d) { PostMessageA(d, WM_ENDSESSION, TRUE, 0); }, 1, 0, platform::IdCancel, 0, 1},
        {"Esc key", [&](HWND) { PostMessageA(Item(IdcEnglish), WM_KEYDOWN, VK_ESCAPE, 0); }, 1, 0, platform::IdCancel},
        {"Enter key", [&](HWND) { PostMessageA(Item(IdcEnglish), WM_KEYDOWN, VK_RETURN, 0); }, 0, 1, platform::IdOk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder events;
        auto window = factory_.Create(UpdateDialogTemplate(), events);
        events.window = window.get();
        events.init = [&] {
            SetFocus(Item(IdcEnglish));  // on a push button, Enter would press that button
            c.act(Dialog());
        };
        EXPECT_EQ(window->RunModal(), c.result);
        EXPECT_EQ(events.cancels, c.cancels);
        EXPECT_EQ(events.oks, c.oks);
        EXPECT_EQ(events.operatorCloses, c.operatorCloses);
        EXPECT_EQ(events.outsideCloses, c.outsideCloses);
    }
}

// As a run does it: Load, the ports and the languages are disabled while the
// focus is on Load, and enabled again when the run ends. The keyboard must
// keep working all the while: the focus goes to Done and comes back to Load.
TEST_F(Win32WindowTest, FocusFollowsTheRun) {
    struct Case {
        const char* what;
        WPARAM key;
        int cancels;  // Esc, and Enter on the focused Done, ask to leave
    };
    const Case cases[] = {{"Esc during the run", VK_ESCAPE, 1}, {"Enter during the run", VK_RETURN, 1},
                          {"Tab during the run", VK_TAB, 0}};
    constexpr int RunEnds = IdcStatusField;  // a command of the test's own, after the key
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder events;
        auto window = factory_.Create(UpdateDialogTemplate(), events);
        events.window = window.get();
        HWND load = nullptr, done = nullptr;
        HWND focusDuringRun = nullptr, focusAfterKey = nullptr, focusAfterRun = nullptr;
        auto enableRunControls = [&](bool on) {
            for (int id = IdcCom1; id <= IdcCom4; ++id) window->EnableItem(id, on);
            for (int id = IdcFirstLanguage; id <= IdcLastLanguage; ++id) window->EnableItem(id, on);
            window->EnableItem(IdcLoad, on);
        };
        events.init = [&] { PostMessageA(Dialog(), WM_COMMAND, IdcLoad, 0); };
        events.onCommand = [&](int id) {
            if (id == IdcLoad) {
                load = Item(IdcLoad);
                done = Item(IdcDone);
                SetFocus(load);
                enableRunControls(false);
                focusDuringRun = GetFocus();
                // The key goes where the focus is, as typing would; the dialog's loop takes it.
                HWND target = focusDuringRun != nullptr ? focusDuringRun : Dialog();
                PostMessageA(target, WM_KEYDOWN, c.key, 0);
                PostMessageA(target, WM_KEYUP, c.key, 0);
                PostMessageA(Dialog(), WM_COMMAND, RunEnds, 0);
            } else if (id == RunEnds) {
                focusAfterKey = GetFocus();
                enableRunControls(true);
                focusAfterRun = GetFocus();
                window->EndModal(platform::IdOk);
            }
        };
        window->RunModal();
        ASSERT_NE(done, nullptr);
        EXPECT_EQ(focusDuringRun, done);
        EXPECT_EQ(events.cancels, c.cancels);
        if (c.cancels == 0) {
            EXPECT_EQ(focusAfterKey, done);
            EXPECT_EQ(focusAfterRun, load);
        }
    }
}

TEST_F(Win32WindowTest, OtherThreadsPostCallAndEnd) {
    std::atomic<bool> ranOnWindowThread{false};
    std::atomic<int> callResults{0};
    std::thread worker;
    events_.init = [&] {
        worker = std::thread([&] {
            // WM_DATA_ARRIVED and WM_RUN_ENDED as the receive and download threads post them.
            window_->Post(WM_DATA_ARRIVED, 0, 0);
            window_->Post(WM_RUN_ENDED, 5, 6);
            EXPECT_FALSE(window_->IsWindowThread());
            struct Context {
                Window* window;
                std::atomic<bool>* ran;
            } context{window_.get(), &ranOnWindowThread};
            const bool ok = window_->CallSync([](void* c) {
                auto* ctx = static_cast<Context*>(c);
                ctx->ran->store(ctx->window->IsWindowThread());
                ctx->window->SetItemText(IdcStatusField, "from the worker");
            }, &context);
            callResults += ok ? 1 : 0;
            window_->EndModal(9);
            // Once the run has ended, a call returns false without running.
            bool ran = false;
            EXPECT_FALSE(window_->CallSync([](void* r) { *static_cast<bool*>(r) = true; }, &ran));
            EXPECT_FALSE(ran);
        });
    };
    EXPECT_EQ(window_->RunModal(), 9);
    worker.join();
    EXPECT_TRUE(ranOnWindowThread.load());
    EXPECT_EQ(callResults.load(), 1);
    ASSERT_EQ(events_.messages, (std::vector<unsigned>{WM_DATA_ARRIVED, WM_RUN_ENDED}));
    EXPECT_EQ(events_.lastWparam, 5u);
    EXPECT_EQ(events_.lastLparam, 6);
}

// A worker that keeps calling in while the window closes is never left
// waiting: its calls either run or return false.
TEST_F(Win32WindowTest, CallsDuringTheEndNeverHang) {
    std::atomic<bool> stop{false};
    std::atomic<int> ran{0}, refused{0};
    std::thread worker;
    events_.init = [&] {
        worker = std::thread([&] {
            while (!stop.load()) {
                if (window_->CallSync([](void* n) { ++*static_cast<std::atomic<int>*>(n); }, &ran)) continue;
                ++refused;
                if (window_->ModalEnded()) break;
            }
        });
    };
    // The window ends on its own after some calls have been served.
    std::thread ender([&] {
        while (ran.load() < 50) std::this_thread::yield();
        window_->EndModal(platform::IdCancel);
    });
    EXPECT_EQ(window_->RunModal(), platform::IdCancel);
    ender.join();
    stop.store(true);
    worker.join();  // would hang here if a call could wait for a closed window
    EXPECT_GE(ran.load(), 50);
    EXPECT_GE(refused.load(), 1);
}

TEST_F(Win32WindowTest, EndBeforeTheLoopStarts) {
    window_->EndModal(3);
    EXPECT_TRUE(window_->ModalEnded());
    EXPECT_EQ(window_->RunModal(), 3);
}

// While the question is open its own loop keeps serving the dialog: a worker's
// calls still run, and the answer comes back as IdYes or IdNo.
TEST_F(Win32WindowTest, QuestionKeepsServingMessages) {
    for (const int answer : {IDYES, IDNO}) {
        Recorder events;
        auto window = factory_.Create(UpdateDialogTemplate(), events);
        events.window = window.get();
        std::thread worker;
        std::atomic<bool> servedDuringQuestion{false};
        int result = 0;
        events.init = [&] {
            worker = std::thread([&] {
                HWND box = nullptr;
                while ((box = FindWindowA(nullptr, QuestionCaption.c_str())) == nullptr) Sleep(5);
                servedDuringQuestion =
                    window->CallSync([](void* w) { static_cast<Window*>(w)->SetProgressPos(IdcProgressBar, 50); },
                                     window.get());
                PostMessageA(box, WM_COMMAND, answer, 0);
            });
            PostMessageA(Dialog(), WM_COMMAND, IdcLoad, 0);
        };
        events.onCommand = [&](int) {
            result = window->AskYesNo("Are you sure you want to exit?", QuestionCaption.c_str());
            window->EndModal(platform::IdCancel);
        };
        window->RunModal();
        worker.join();
        EXPECT_TRUE(servedDuringQuestion.load());
        EXPECT_EQ(result, answer == IDYES ? platform::IdYes : platform::IdNo);
    }
}

// The modal run ended from another thread (a manufacturing run's own end)
// while the question is open: the question is answered No and the window
// ends, not held by a question nobody answers.
TEST_F(Win32WindowTest, EndFromAnotherThreadAnswersAnOpenQuestionNo) {
    Recorder events;
    auto window = factory_.Create(UpdateDialogTemplate(), events);
    events.window = window.get();
    std::thread worker;
    std::atomic<bool> answeredByTheTest{false};
    int result = 0;
    events.init = [&] {
        worker = std::thread([&] {
            HWND box = nullptr;
            while ((box = FindWindowA(nullptr, QuestionCaption.c_str())) == nullptr) Sleep(5);
            while (!IsWindowVisible(box)) Sleep(5);
            window->EndModal(platform::IdCancel);
            // Left open by the end: answered here so that the test fails instead of hanging.
            for (int waited = 0; IsWindow(box) && waited < 10000; waited += 5) Sleep(5);
            if (IsWindow(box)) {
                answeredByTheTest = true;
                PostMessageA(box, WM_COMMAND, IDYES, 0);
            }
        });
        PostMessageA(Dialog(), WM_COMMAND, IdcLoad, 0);
    };
    events.onCommand = [&](int) {
        result = window->AskYesNo("Are you sure you want to exit?", QuestionCaption.c_str());
    };
    EXPECT_EQ(window->RunModal(), platform::IdCancel);
    worker.join();
    EXPECT_FALSE(answeredByTheTest.load());
    EXPECT_EQ(result, platform::IdNo);
}

// No is the question's default button: Enter answers No, so two stray
// Enters cannot leave a transfer half done; Yes needs its own key.
TEST_F(Win32WindowTest, QuestionDefaultsToNo) {
    for (const WPARAM key : {WPARAM{VK_RETURN}, WPARAM{'Y'}}) {
        Recorder events;
        auto window = factory_.Create(UpdateDialogTemplate(), events);
        events.window = window.get();
        std::thread worker;
        std::atomic<bool> noIsDefault{false}, yesIsDefault{true};
        int result = 0;
        events.init = [&] {
            worker = std::thread([&] {
                HWND box = nullptr;
                while ((box = FindWindowA(nullptr, QuestionCaption.c_str())) == nullptr) Sleep(5);
                // Found as soon as it is created: wait until it is set up and shown.
                while (!IsWindowVisible(box)) Sleep(5);
                Sleep(50);
                auto isDefault = [&](int id) {
                    HWND button = GetDlgItem(box, id);
                    return button != nullptr && (GetWindowLongA(button, GWL_STYLE) & 0x0F) == BS_DEFPUSHBUTTON;
                };
                noIsDefault = isDefault(IDNO);
                yesIsDefault = isDefault(IDYES);
                // The key goes to the control that has the focus, as typing would.
                GUITHREADINFO gui{};
                gui.cbSize = sizeof gui;
                HWND focus = GetGUIThreadInfo(GetWindowThreadProcessId(box, nullptr), &gui) ? gui.hwndFocus : nullptr;
                if (key == 'Y') {
                    PostMessageA(focus != nullptr ? focus : box, WM_CHAR, 'y', 0);
                } else {
                    PostMessageA(focus != nullptr ? focus : box, WM_KEYDOWN, key, 0);
                    PostMessageA(focus != nullptr ? focus : box, WM_KEYUP, key, 0);
                }
                // A key that answers nothing fails the test instead of hanging it.
                for (int waited = 0; IsWindow(box) && waited < 5000; waited += 5) Sleep(5);
                if (IsWindow(box)) PostMessageA(box, WM_COMMAND, key == 'Y' ? IDNO : IDYES, 0);
            });
            PostMessageA(Dialog(), WM_COMMAND, IdcLoad, 0);
        };
        events.onCommand = [&](int) {
            result = window->AskYesNo("Are you sure you want to exit?", QuestionCaption.c_str());
            window->EndModal(platform::IdCancel);
        };
        window->RunModal();
        worker.join();
        EXPECT_TRUE(noIsDefault.load());
        EXPECT_FALSE(yesIsDefault.load());
        EXPECT_EQ(result, key == 'Y' ? platform::IdYes : platform::IdNo) << key;
    }
}

TEST(DialogResource, HeaderAndItemsAreDwordAligned) {
    const platform::DialogTemplate& dialog = UpdateDialogTemplate();
    const std::vector<unsigned short> words = platform::BuildDialogResource(dialog);
    ASSERT_GT(words.size(), 20u);
    const auto* header = reinterpret_cast<const DLGTEMPLATE*>(words.data());
    EXPECT_NE(header->style & DS_SETFONT, 0u);
    EXPECT_EQ(header->cdit, dialog.controlCount);
    EXPECT_EQ(header->cx, dialog.width);
    EXPECT_EQ(header->cy, dialog.height);
    EXPECT_EQ(words.size() % 2, 0u);
}

}  // namespace
