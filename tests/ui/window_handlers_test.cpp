// The main window's handlers on the headless backend: texts, default language,
// ports, Load, Done/Esc/close box/Enter with and without a run, minimised title.
#include <stdlib.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "window_run.h"
#include "platform/serial_ports.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

using namespace harness;
using platform::headless::HeadlessWindow;
using platform::headless::HeadlessWindowFactory;

const std::string Title = "Firmware Update Utility v" COMFLASH_VERSION;
const std::string Ready = " Ready       ";
const std::string Question =
    "Exiting this application while a download is in progress is not recommended. Are you sure you want to exit?";

std::atomic<std::uint16_t> SystemLanguage{0x0409};
std::uint16_t TestLanguage() { return SystemLanguage; }

// Two installed ports: COM 1 and COM 2 name existing nodes, COM 3 and COM 4 do not.
void TwoPorts(const WorkDir& dir) {
    setenv("COMFLASH_COM1", "/dev/null", 1);
    setenv("COMFLASH_COM2", "/dev/null", 1);
    setenv("COMFLASH_COM3", dir.File("none3").c_str(), 1);
    setenv("COMFLASH_COM4", dir.File("none4").c_str(), 1);
}

void ClearPorts() {
    for (const char* name : {"COMFLASH_COM1", "COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"}) unsetenv(name);
}

// A run held in identification until released; it can show a status on request.
class HeldRun : public UpdateDialog {
public:
    using UpdateDialog::UpdateDialog;
    ~HeldRun() override { StopDownloadThread(); }
    using UpdateDialog::Halted;
    std::atomic<bool> release{false};
    std::atomic<bool> pingRequested{false};
    std::atomic<bool> pinged{false};

    std::uint8_t IdentifyProduct() override {
        while (!release && !Halted()) {
            if (pingRequested.exchange(false)) {
                SetStatus("ping");
                pinged = true;
            }
            Tick();
        }
        return 0xFF;
    }
};

class WindowHandlersTest : public ::testing::Test {
protected:
    void SetUp() override {
        InstallFastTime();
        TwoPorts(dir);
        SystemLanguage = 0x0409;
    }
    void TearDown() override {
        RestoreTime();
        ClearPorts();
    }

    std::unique_ptr<HeldRun> MakeHeld() {
        auto d = std::make_unique<HeldRun>(factory);
        ConfigureDialog(*d);
        d->LanguageIdSource = &TestLanguage;
        return d;
    }

    WorkDir dir;
    HeadlessWindowFactory factory;
};

TEST_F(WindowHandlersTest, OpenedWindow) {
    WindowRun run(MakeHeld(), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    EXPECT_EQ(w.Title(), Title);
    const std::vector<std::pair<int, std::string>> texts = {
        {IdcCom1, "COM 1"}, {IdcCom2, "COM 2"},       {IdcCom3, "COM 3"},     {IdcCom4, "COM 4"},
        {IdcLoad, "Load"},  {IdcDone, "Done"},        {IdcEnglish, "English"}, {IdcFrench, "French"},
        {IdcGerman, "German"}, {IdcDanish, "Danish"}, {IdcDutch, "Dutch"},    {IdcSpanish, "Spanish"},
        {IdcItalian, "Italian"}, {IdcJapanese, "Japanese"}, {IdcPortuguese, "Portuguese"}};
    for (const auto& [id, text] : texts) EXPECT_EQ(w.Text(id), text) << id;
    EXPECT_EQ(w.Text(IdcStatusField), Ready);
    EXPECT_EQ(w.Text(IdcPercentField), "");
    EXPECT_TRUE(w.IsItemVisible(IdcPercentField));
    EXPECT_TRUE(w.IsChecked(IdcCom1));
    EXPECT_TRUE(w.IsChecked(IdcEnglish));
    EXPECT_EQ(w.IconResource(), IdiAppIcon);
    EXPECT_EQ(run.Dialog().ComPort, 1);
    EXPECT_EQ(run.Dialog().LanguageIndex, 0);
    // Two installed ports: COM 3 and COM 4 are disabled.
    EXPECT_EQ(run.Dialog().InstalledPortCount, 2);
    EXPECT_TRUE(w.IsItemEnabled(IdcCom1));
    EXPECT_TRUE(w.IsItemEnabled(IdcCom2));
    EXPECT_FALSE(w.IsItemEnabled(IdcCom3));
    EXPECT_FALSE(w.IsItemEnabled(IdcCom4));
    EXPECT_EQ(run.Close(), platform::IdCancel);
    EXPECT_EQ(w.QuestionsAsked(), 0);
}

// Each port button's hint names its device; a port and a language chosen on
// the command line are preselected over COM 1 and the system language.
TEST_F(WindowHandlersTest, PortHintsAndCommandLineChoices) {
    unsetenv("COMFLASH_COM4");
    auto dialog = MakeHeld();
    dialog->ComPort = 3;
    dialog->InitialLanguageButton = IdcPortuguese;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    EXPECT_EQ(w.ToolTip(IdcCom1), "/dev/null");
    EXPECT_EQ(w.ToolTip(IdcCom3), dir.File("none3"));
    // No variable and (in a test machine's /dev) at most a few real ports:
    // either the device COM 4 would open, or "no device".
    char device[512];
    const std::string expected =
        platform::ComPortDevice(4, device, sizeof device) ? std::string(device) : std::string("no device");
    EXPECT_EQ(w.ToolTip(IdcCom4), expected);
    EXPECT_TRUE(w.IsChecked(IdcCom3));
    EXPECT_FALSE(w.IsChecked(IdcCom1));
    EXPECT_EQ(run.Dialog().ComPort, 3);
    EXPECT_TRUE(w.IsChecked(IdcPortuguese));
    EXPECT_EQ(run.Dialog().LanguageIndex, 8);
    EXPECT_EQ(w.Text(IdcStatusField), Ready);
    EXPECT_EQ(run.Close(), platform::IdCancel);
}

// COM n's button is enabled exactly when COM n leads to a device, whatever
// the other numbers do. Every variable is set, so no port of the machine counts.
TEST_F(WindowHandlersTest, EachPortButtonFollowsItsOwnPort) {
    enum Kind { Device, Missing, TooLong };
    struct Row {
        const char* name;
        Kind ports[4];
    };
    const Row rows[] = {
        {"COM 3 only", {Missing, Missing, Device, Missing}},
        {"COM 2 only", {Missing, Device, Missing, Missing}},
        {"COM 1 and COM 3, a gap between", {Device, Missing, Device, Missing}},
        {"COM 4 only", {Missing, Missing, Missing, Device}},
        {"all four", {Device, Device, Device, Device}},
        {"none", {Missing, Missing, Missing, Missing}},
        {"COM 2 named by a path too long", {Device, TooLong, Device, Missing}},
    };
    const std::string tooLong(10000, 'x');
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        for (int n = 0; n < 4; ++n) {
            const std::string variable = "COMFLASH_COM" + std::to_string(n + 1);
            const std::string device = dir.File("port" + std::to_string(n + 1));
            std::remove(device.c_str());
            if (row.ports[n] == Device) dir.Write("port" + std::to_string(n + 1), {});
            setenv(variable.c_str(), row.ports[n] == TooLong ? tooLong.c_str() : device.c_str(), 1);
        }
        auto held = MakeHeld();
        HeldRun* dialog = held.get();
        WindowRun run(std::move(held), factory);
        ASSERT_TRUE(run.Running());
        HeadlessWindow& w = run.Window();
        int present = 0;
        for (int n = 0; n < 4; ++n) {
            EXPECT_EQ(w.IsItemEnabled(IdcCom1 + n), row.ports[n] == Device) << "COM " << n + 1;
            present += row.ports[n] == Device ? 1 : 0;
        }
        EXPECT_EQ(dialog->InstalledPortCount, present);
        // The end of a run applies the same buttons again.
        dialog->release = true;
        ASSERT_TRUE(w.Click(IdcLoad));
        ASSERT_TRUE(run.WaitForRunEnd(std::chrono::seconds(60)));
        for (int n = 0; n < 4; ++n)
            EXPECT_EQ(w.IsItemEnabled(IdcCom1 + n), row.ports[n] == Device) << "after a run, COM " << n + 1;
        run.Close();
    }
}

TEST_F(WindowHandlersTest, DefaultLanguageFromTheSystemLanguage) {
    struct Row {
        std::uint16_t languageId;
        int button;
        std::uint8_t index;
        const char* status;
    };
    const Row rows[] = {
        {0x0409, IdcEnglish, 0, " English keyboard is selected."},
        {0x0406, IdcDanish, 3, " Danish keyboard is selected."},
        {0x0407, IdcGerman, 2, " German keyboard is selected."},
        {0x0807, IdcGerman, 2, " German keyboard is selected."},  // Swiss German: only the primary language counts
        {0x0C0A, IdcSpanish, 5, " Spanish keyboard is selected."},
        {0x040C, IdcFrench, 1, " French keyboard is selected."},
        {0x0410, IdcItalian, 6, " Italian keyboard is selected."},
        {0x0411, IdcJapanese, 7, " Japanese keyboard is selected."},
        {0x0413, IdcDutch, 4, " Dutch keyboard is selected."},
        {0x0416, IdcEnglish, 0, " English keyboard is selected."},  // Portuguese falls back to English
        {0x0419, IdcEnglish, 0, " English keyboard is selected."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.languageId);
        SystemLanguage = row.languageId;
        auto dialog = MakeHeld();
        WindowRun run(std::move(dialog), factory);
        ASSERT_TRUE(run.Running());
        EXPECT_TRUE(run.Window().IsChecked(row.button));
        EXPECT_EQ(run.Dialog().LanguageIndex, row.index);
        // The language's text first, then " Ready       ", which stays.
        const auto history = run.Window().TextHistory(IdcStatusField);
        ASSERT_GE(history.size(), 2u);
        EXPECT_EQ(history[history.size() - 2], row.status);
        EXPECT_EQ(history.back(), Ready);
        EXPECT_EQ(run.Window().Text(IdcStatusField), Ready);
        run.Close();
    }
}

TEST_F(WindowHandlersTest, LanguageAndPortButtons) {
    WindowRun run(MakeHeld(), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    struct Row {
        int id;
        std::uint8_t index;
        const char* status;
    };
    const Row languages[] = {{IdcFrench, 1, " French keyboard is selected."},
                             {IdcPortuguese, 8, "Portuguese keyboard is selected."},
                             {IdcJapanese, 7, " Japanese keyboard is selected."},
                             {IdcEnglish, 0, " English keyboard is selected."}};
    for (const Row& row : languages) {
        ASSERT_TRUE(w.Click(row.id));
        EXPECT_EQ(run.Dialog().LanguageIndex, row.index);
        EXPECT_EQ(w.Text(IdcStatusField), row.status);
        for (int id : {IdcEnglish, IdcFrench, IdcGerman, IdcDanish, IdcDutch, IdcSpanish, IdcItalian, IdcJapanese, IdcPortuguese})
            EXPECT_EQ(w.IsChecked(id), id == row.id) << id;
    }
    ASSERT_TRUE(w.Click(IdcCom2));
    EXPECT_EQ(run.Dialog().ComPort, 2);
    EXPECT_EQ(w.Text(IdcStatusField), " COM2 is now the current serial port.");
    EXPECT_FALSE(w.IsChecked(IdcCom1));
    // The selected port again: its text again, the port unchanged.
    ASSERT_TRUE(w.Click(IdcEnglish));
    ASSERT_TRUE(w.Click(IdcCom2));
    EXPECT_EQ(run.Dialog().ComPort, 2);
    EXPECT_EQ(w.Text(IdcStatusField), " COM2 is now the current serial port.");
    // A port that is not installed cannot be clicked.
    ASSERT_TRUE(w.Click(IdcCom4));
    EXPECT_EQ(run.Dialog().ComPort, 2);
    EXPECT_TRUE(w.IsChecked(IdcCom2));
    run.Close();
}

TEST_F(WindowHandlersTest, LoadDisablesTheControlsUntilTheRunEnds) {
    auto held = MakeHeld();
    HeldRun* dialog = held.get();
    WindowRun run(std::move(held), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    ASSERT_TRUE(w.Click(IdcLoad));
    for (int id : {IdcCom1, IdcCom2, IdcEnglish, IdcPortuguese, IdcLoad}) EXPECT_FALSE(w.IsItemEnabled(id)) << id;
    EXPECT_TRUE(w.IsItemEnabled(IdcDone));
    EXPECT_TRUE(w.IsItemVisible(IdcPercentField));
    EXPECT_EQ(dialog->DownloadInProgress, 1);
    // Load during a run does nothing.
    const unsigned id = dialog->WorkerThreadId;
    ASSERT_TRUE(w.Invoke([&] { dialog->OnLoad(); }));
    EXPECT_EQ(dialog->WorkerThreadId, id);

    dialog->release = true;
    ASSERT_TRUE(run.WaitForRunEnd(std::chrono::seconds(60)));
    EXPECT_EQ(dialog->ResultCode, NoProduct);
    EXPECT_EQ(w.Text(IdcStatusField), " ERROR: No product connected!");
    for (int id : {IdcCom1, IdcCom2, IdcEnglish, IdcPortuguese, IdcLoad}) EXPECT_TRUE(w.IsItemEnabled(id)) << id;
    // Ports that are not installed are disabled again, without a new scan.
    EXPECT_FALSE(w.IsItemEnabled(IdcCom3));
    EXPECT_FALSE(w.IsItemEnabled(IdcCom4));
    EXPECT_FALSE(w.IsItemVisible(IdcPercentField));
    EXPECT_EQ(w.Title(), Title);

    // A second run starts from Identify again.
    dialog->release = false;
    ASSERT_TRUE(w.Click(IdcLoad));
    EXPECT_EQ(dialog->DownloadInProgress, 1);
    dialog->release = true;
    ASSERT_TRUE(run.WaitForRunEnd(std::chrono::seconds(60)));
    run.Close();
}

TEST_F(WindowHandlersTest, LeavingWithoutARunClosesAtOnce) {
    struct Row {
        const char* name;
        bool (HeadlessWindow::*press)();
        int result;
    };
    const Row rows[] = {{"Esc", &HeadlessWindow::PressEscape, platform::IdCancel},
                        {"close box", &HeadlessWindow::PressCloseBox, platform::IdCancel},
                        {"Enter", &HeadlessWindow::PressEnter, platform::IdOk}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        WindowRun run(MakeHeld(), factory);
        ASSERT_TRUE(run.Running());
        ASSERT_TRUE((run.Window().*row.press)());
        ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(20)));
        EXPECT_EQ(run.Window().QuestionsAsked(), 0);
        EXPECT_EQ(run.Close(), row.result);
    }
    // Done, the button.
    WindowRun run(MakeHeld(), factory);
    ASSERT_TRUE(run.Window().Click(IdcDone));
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(20)));
    EXPECT_EQ(run.Window().QuestionsAsked(), 0);
}

// During a run Done, Esc, the close box and Enter all ask; the question is a
// nested loop, so the run's display updates still get through while it shows.
TEST_F(WindowHandlersTest, LeavingDuringARunAsks) {
    std::atomic<int> answer{platform::IdNo};
    std::atomic<bool> servedWhileAsking{false};
    HeldRun* dialog = nullptr;
    factory.SetYesNoHook([&](HeadlessWindow& w, const char* text, const char* caption) {
        EXPECT_EQ(std::string(text), Question);
        EXPECT_EQ(std::string(caption), Title);
        dialog->pingRequested = true;
        if (w.ServeUntil([&] { return dialog->pinged.load(); }, std::chrono::seconds(30))) servedWhileAsking = true;
        dialog->pinged = false;
        return answer.load();
    });
    auto held = MakeHeld();
    dialog = held.get();
    WindowRun run(std::move(held), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    ASSERT_TRUE(w.Click(IdcLoad));
    ASSERT_TRUE(w.Click(IdcDone));
    ASSERT_TRUE(w.PressEscape());
    ASSERT_TRUE(w.PressCloseBox());
    ASSERT_TRUE(w.PressEnter());  // not closing at once: it asks like Done
    EXPECT_EQ(w.QuestionsAsked(), 4);
    EXPECT_TRUE(servedWhileAsking);
    EXPECT_FALSE(w.ModalEnded());
    EXPECT_EQ(dialog->DownloadInProgress, 1);
    EXPECT_EQ(w.Text(IdcStatusField), "ping");

    answer = platform::IdYes;
    ASSERT_TRUE(w.Click(IdcDone));
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(20)));
    EXPECT_EQ(w.QuestionsAsked(), 5);
    EXPECT_EQ(run.Close(), platform::IdCancel);
}

// The operator's close (the close box, Alt+F4, the window manager's close)
// asks like Done, with or without F. A close no operator made (another
// program's WM_CLOSE, the end of the session) asks without F; with F, where
// nobody is there to answer, it stops the run where it stands, as a stop
// signal does.
TEST_F(WindowHandlersTest, ClosesDuringARun) {
    struct Row {
        const char* name;
        bool (HeadlessWindow::*close)();
        bool manufacturing;
        bool asks;
    };
    const Row rows[] = {
        {"close box", &HeadlessWindow::PressCloseBox, false, true},
        {"close box with F", &HeadlessWindow::PressCloseBox, true, true},
        {"close message", &HeadlessWindow::SendCloseMessage, false, true},
        {"close message with F", &HeadlessWindow::SendCloseMessage, true, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        factory.SetYesNoHook([](HeadlessWindow&, const char*, const char*) { return platform::IdNo; });
        auto held = MakeHeld();
        HeldRun* dialog = held.get();
        dialog->Options.ManufacturingMode = row.manufacturing ? 1 : 0;
        WindowRun run(std::move(held), factory);
        ASSERT_TRUE(run.Running());
        HeadlessWindow& w = run.Window();
        if (!row.manufacturing) {
            ASSERT_TRUE(w.Click(IdcLoad));
        }
        ASSERT_EQ(dialog->DownloadInProgress, 1);
        ASSERT_TRUE((w.*row.close)());
        if (!row.asks) {
            ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(20)));
            EXPECT_EQ(w.QuestionsAsked(), 0);
            EXPECT_TRUE(dialog->Halted());
            EXPECT_EQ(dialog->DownloadInProgress, 1);  // the run did not end: left before its end
            EXPECT_EQ(run.Close(), platform::IdCancel);
            continue;
        }
        EXPECT_EQ(w.QuestionsAsked(), 1);
        EXPECT_FALSE(w.ModalEnded());
        EXPECT_FALSE(dialog->Halted());
        dialog->release = true;
        ASSERT_TRUE(run.WaitForRunEnd(std::chrono::seconds(60)));
        run.Close();
    }
}

// With F the run's end closes the window by itself: a question the operator's
// close opened and nobody answers is answered No then, and the window ends
// with the run's own end, not held by the question.
TEST_F(WindowHandlersTest, RunEndClosesAnUnansweredQuestionWithF) {
    HeldRun* dialog = nullptr;
    std::atomic<bool> endedWhileAsking{false};
    factory.SetYesNoHook([&](HeadlessWindow& w, const char*, const char*) {
        dialog->release = true;
        if (w.ServeUntil([&] { return w.ModalEnded(); }, std::chrono::seconds(60))) endedWhileAsking = true;
        return platform::IdNo;
    });
    auto held = MakeHeld();
    dialog = held.get();
    dialog->Options.ManufacturingMode = 1;
    WindowRun run(std::move(held), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    ASSERT_EQ(dialog->DownloadInProgress, 1);
    ASSERT_TRUE(w.PressCloseBox());
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(60)));
    EXPECT_TRUE(endedWhileAsking);
    EXPECT_EQ(w.QuestionsAsked(), 1);
    EXPECT_FALSE(dialog->Halted());
    EXPECT_EQ(dialog->DownloadInProgress, 0);  // the run ended by itself
    EXPECT_EQ(run.Close(), platform::IdCancel);
}

// The window goes away while a run is still going (the modal run ended some
// other way): its destruction stops the thread, which sends and shows nothing more.
TEST_F(WindowHandlersTest, DestructionStopsARunningThread) {
    auto held = MakeHeld();
    HeldRun* dialog = held.get();
    auto run = std::make_unique<WindowRun>(std::move(held), factory);
    ASSERT_TRUE(run->Running());
    ASSERT_TRUE(run->Window().Click(IdcLoad));
    EXPECT_EQ(dialog->DownloadInProgress, 1);
    dialog->EndDialog(platform::IdCancel);
    ASSERT_TRUE(run->WaitForModalEnd(std::chrono::seconds(20)));
    run.reset();  // joins the window thread, then destroys the dialog with its thread
    SUCCEED();
}

TEST_F(WindowHandlersTest, ManufacturingModeStartsAfterReadyAndClosesItself) {
    factory.RecordHistory(IdcStatusField);
    setenv("COMFLASH_COM1", dir.File("no-such-port").c_str(), 1);
    auto dialog = MakeHeld();
    dialog->Options.ManufacturingMode = 1;
    dialog->release = true;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(60)));
    EXPECT_EQ(run.Window().QuestionsAsked(), 0);
    EXPECT_EQ(run.Dialog().ResultCode, NoProduct);
    EXPECT_EQ(dir.ReadText(ManufacturingLogName), "Fail 3\r\n");
    const auto history = run.Window().TextHistory(IdcStatusField);
    ASSERT_GE(history.size(), 2u);
    EXPECT_EQ(history[history.size() - 2], Ready);
    EXPECT_EQ(history.back(), " ERROR: No product connected!");
    run.Close();
}

// A real transfer: the title follows the progress while minimised; Done with
// No lets it go on; Yes stops it, and no block reaches the appliance afterwards.
TEST_F(WindowHandlersTest, DoneDuringATransfer) {
    const Bytes app = MakeImage(ImageBufferSize, 31);
    const std::string appName = FirmwareCatalogue::ApplicationImage(3, 2, 0);
    dir.Write(appName, app);
    Sim sim(dir, {"--baud", "115200", "--timestamps", dir.File("timestamps.txt"), "--expect=app=" + dir.File(appName)});
    ASSERT_TRUE(sim.Started());

    std::atomic<int> answer{platform::IdNo};
    std::atomic<int> progressWhileAsking{-1};
    factory.SetYesNoHook([&](HeadlessWindow& w, const char*, const char*) {
        if (answer == platform::IdNo) {
            const int before = w.GetProgressPos(IdcProgressBar);
            w.ServeUntil([&] { return w.GetProgressPos(IdcProgressBar) >= before + 2; }, std::chrono::seconds(60));
            progressWhileAsking = w.GetProgressPos(IdcProgressBar) - before;
        }
        return answer.load();
    });
    auto dialog = MakeDialog(factory);
    dialog->Options.DebugTraceEnabled = 1;
    WindowRun run(std::move(dialog), factory);
    ASSERT_TRUE(run.Running());
    HeadlessWindow& w = run.Window();
    auto waitFor = [](const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return done();
    };
    ASSERT_TRUE(w.Click(IdcLoad));
    ASSERT_TRUE(waitFor([&] { return w.GetProgressPos(IdcProgressBar) >= 2; }));

    ASSERT_TRUE(w.SetMinimised(true));
    ASSERT_TRUE(waitFor([&] {
        const std::string t = w.Title();
        return t.rfind("Update ", 0) == 0 && t.back() == '%';
    })) << w.Title();
    ASSERT_TRUE(w.SetMinimised(false));
    EXPECT_EQ(w.Title(), Title);

    ASSERT_TRUE(w.Click(IdcDone));
    EXPECT_GE(progressWhileAsking.load(), 2);
    EXPECT_FALSE(w.ModalEnded());

    answer = platform::IdYes;
    ASSERT_TRUE(w.Click(IdcDone));
    ASSERT_TRUE(run.WaitForModalEnd(std::chrono::seconds(20)));
    const auto halted = std::chrono::steady_clock::now();
    // Give a block that was still on its way plenty of time to arrive, then look.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    run.Close();
    sim.Stop();

    std::ifstream stamps(dir.File("timestamps.txt"));
    std::string kind;
    long block = 0;
    long long usec = 0;
    int total = 0, late = 0;
    const long long haltedUsec =
        std::chrono::duration_cast<std::chrono::microseconds>(halted.time_since_epoch()).count();
    while (stamps >> kind >> block >> usec) {
        ++total;
        if (usec > haltedUsec + 200000) ++late;  // the line paces a block in about 12 ms
    }
    EXPECT_GT(total, 0);
    EXPECT_EQ(late, 0);
    EXPECT_LT(static_cast<std::size_t>(total), app.size() / BlockSize);
    // The trace holds what happened up to the answer.
    EXPECT_NE(dir.ReadText(DebugTraceName).find("Loading Application File"), std::string::npos);
}

}  // namespace
