// The main window on Qt: opening, the choice buttons, runs against
// comflash-sim, leaving with and without a run, the minimised title.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QGroupBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QTest>

#include "app/update_app.h"
#include "qt/update_window_support.h"

namespace {

using qttest::EnvironmentGuard;
using qttest::SimulatedAppliance;
using qttest::WaitUntil;
using qttest::WatchedDialog;

// Clicks and types into the main window while its modal loop runs, then checks what it showed and
// what the simulator received. In most window tests a WatchedDialog is given a script; DoModal
// opens the window, the script runs once start-up is over, and the recorded texts and positions
// are examined after DoModal returns. Tests with a transfer start a SimulatedAppliance before the
// window opens, because that points COM 1 at the simulator, and then enter its folder. The closing
// tests check ExitStatusFor by itself and run UpdateApp as a whole.
constexpr int RunLimitMs = 120000;  // only a hung run reaches it
const std::string Title = "Firmware Update Utility v" COMFLASH_VERSION;

constexpr int LanguageIds[] = {IdcEnglish, IdcFrench, IdcGerman, IdcDanish, IdcDutch,
                               IdcSpanish, IdcItalian, IdcJapanese, IdcPortuguese};
constexpr int PortIds[] = {IdcCom1, IdcCom2, IdcCom3, IdcCom4};

// A locale with English, and every COM port named so nothing real is opened.
class UpdateWindowTest : public ::testing::Test {
protected:
    // LC_ALL and LC_MESSAGES outrank LANG, so they are cleared before LANG is set; otherwise the
    // locale of whoever runs the tests would choose the start-up language.
    void SetUp() override {
        env.Set("LC_ALL", nullptr);
        env.Set("LC_MESSAGES", nullptr);
        env.Set("LANG", "C");
        // With these paths no port exists until a test names one itself. SetUp runs before the
        // test body, so the later setting wins.
        for (int port = 1; port <= 4; ++port) {
            const std::string name = "COMFLASH_COM" + std::to_string(port);
            env.Set(name, ("/nonexistent/comflash-test-com" + std::to_string(port)).c_str());
        }
    }

    // The answer is arranged before the click, because a question opened by the click keeps
    // mouseClick from returning until it is closed. `when` is asked repeatedly and holds the
    // answer back until it returns true; the default answers at once.
    void ClickAndAnswer(WatchedDialog& dialog, int id, QMessageBox::StandardButton answer,
                        std::function<bool()> when = [] { return true; }) {
        qttest::AnswerWhenShown(dialog.W(), answer, std::move(when));
        QTest::mouseClick(dialog.Item(id), Qt::LeftButton);
    }

    EnvironmentGuard env;
    // Dialogs are built on this factory and are locals of the test bodies, so they are gone before
    // the fixture is.
    platform::QtWindowFactory factory;
};

TEST(WindowTitle, CarriesTheBuildVersion) {
    // The version comes from the build's project version, in one place.
    const std::string version = COMFLASH_VERSION;
    int dots = 0;
    for (char c : version) {
        EXPECT_TRUE(c == '.' || (c >= '0' && c <= '9')) << version;
        dots += c == '.' ? 1 : 0;
    }
    EXPECT_EQ(dots, 3);
    EXPECT_EQ(std::string(LoadString(StrAppTitle)), Title);
}

TEST_F(UpdateWindowTest, OpensWithItsTextsAndReady) {
    WatchedDialog dialog(factory);
    // The script is queued at the end of OnInitDialog, so it sees the window after start-up. The
    // recorders are connected before the base class sets itself up, which is why the start-up
    // texts are in `statuses` too.
    dialog.script = [&] {
        EXPECT_EQ(dialog.Title(), Title);
        const std::pair<int, const char*> texts[] = {
            {IdcCom1, "COM 1"},     {IdcCom2, "COM 2"},       {IdcCom3, "COM 3"},      {IdcCom4, "COM 4"},
            {IdcLoad, "Load"},      {IdcDone, "Done"},        {IdcEnglish, "English"}, {IdcFrench, "French"},
            {IdcGerman, "German"},  {IdcDanish, "Danish"},    {IdcDutch, "Dutch"},     {IdcSpanish, "Spanish"},
            {IdcItalian, "Italian"}, {IdcJapanese, "Japanese"}, {IdcPortuguese, "Portuguese"},
            {IdcStatusField, " Ready       "}, {IdcPercentField, ""},
        };
        for (const auto& [id, text] : texts) EXPECT_EQ(dialog.Text(id), text) << id;
        QStringList groups;
        for (QGroupBox* box : dialog.Top()->findChildren<QGroupBox*>()) groups << box->title();
        EXPECT_EQ(groups, QStringList({"Select Language", "Select COM Port"}));
        EXPECT_TRUE(dialog.W()->IsChecked(IdcCom1));
        EXPECT_EQ(dialog.ComPort.load(), 1);
        EXPECT_TRUE(dialog.W()->IsChecked(IdcEnglish));
        EXPECT_EQ(dialog.LanguageIndex.load(), 0);
        // At start the field is visible but empty; it is the end of a run that hides it, as the
        // run tests below check.
        EXPECT_TRUE(dialog.W()->IsItemVisible(IdcPercentField));
        EXPECT_EQ(dialog.Progress(), 0);
        EXPECT_FALSE(dialog.Top()->windowIcon().isNull());
        EXPECT_TRUE(dialog.W()->IsItemEnabled(IdcLoad));
        EXPECT_TRUE(dialog.W()->IsItemEnabled(IdcDone));
        for (int id : LanguageIds) EXPECT_TRUE(dialog.W()->IsItemEnabled(id)) << id;
        // Ending the dialog is what lets DoModal return; the checks after it depend on that.
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
    // The default language's text first, then Ready, which stays.
    ASSERT_GE(dialog.statuses.size(), 2u);
    // The texts are counted from the end, so earlier entries do not matter. The size check above
    // must come first: with fewer than two entries the unsigned subtraction would wrap around.
    EXPECT_EQ(dialog.statuses[dialog.statuses.size() - 2], " English keyboard is selected.");
    EXPECT_EQ(dialog.statuses.back(), " Ready       ");
}

// A null variable is unset, an empty one is set to nothing; the rows test both. `button` is the
// radio button expected to be checked and `languageIndex` the number the dialog keeps for it, 2
// for German.
struct LocaleRow {
    const char* lcAll;
    const char* lcMessages;
    const char* lang;
    int button;
    int languageIndex;
    const char* status;
};

TEST_F(UpdateWindowTest, DefaultLanguageFollowsTheLocale) {
    // The first thirteen rows vary LANG alone: country, character set and modifier are ignored,
    // and an unlisted language, "C" or no value gives English. The last three test the rank:
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty value is passed over, so "" with
    // de_DE and ja_JP gives German.
    const LocaleRow rows[] = {
        {nullptr, nullptr, "de_DE.UTF-8", IdcGerman, 2, " German keyboard is selected."},
        {nullptr, nullptr, "de_CH.UTF-8", IdcGerman, 2, " German keyboard is selected."},  // only the language counts
        {nullptr, nullptr, "pt_PT.UTF-8", IdcEnglish, 0, " English keyboard is selected."},  // Portuguese: English
        {nullptr, nullptr, "pt_BR", IdcEnglish, 0, " English keyboard is selected."},
        {nullptr, nullptr, "ja_JP.eucJP", IdcJapanese, 7, " Japanese keyboard is selected."},
        {nullptr, nullptr, "fr_CA.UTF-8", IdcFrench, 1, " French keyboard is selected."},
        {nullptr, nullptr, "da_DK", IdcDanish, 3, " Danish keyboard is selected."},
        {nullptr, nullptr, "nl_BE.UTF-8@euro", IdcDutch, 4, " Dutch keyboard is selected."},
        {nullptr, nullptr, "es_ES.UTF-8", IdcSpanish, 5, " Spanish keyboard is selected."},
        {nullptr, nullptr, "it_IT", IdcItalian, 6, " Italian keyboard is selected."},
        {nullptr, nullptr, "sv_SE.UTF-8", IdcEnglish, 0, " English keyboard is selected."},
        {nullptr, nullptr, "C", IdcEnglish, 0, " English keyboard is selected."},
        {nullptr, nullptr, nullptr, IdcEnglish, 0, " English keyboard is selected."},
        {"fr_FR.UTF-8", "de_DE.UTF-8", "ja_JP.UTF-8", IdcFrench, 1, " French keyboard is selected."},
        {"", "de_DE.UTF-8", "ja_JP.UTF-8", IdcGerman, 2, " German keyboard is selected."},
        {nullptr, "", "ja_JP.UTF-8", IdcJapanese, 7, " Japanese keyboard is selected."},
    };
    for (const LocaleRow& row : rows) {
        // Names the row in failure messages, with a dash for an unset variable: the first row
        // reads "- - de_DE.UTF-8".
        const std::string what = std::string(row.lcAll ? row.lcAll : "-") + " " + (row.lcMessages ? row.lcMessages : "-") +
                                 " " + (row.lang ? row.lang : "-");
        // The row's locale has to be in place before the dialog opens, since the default language
        // is chosen during start-up.
        EnvironmentGuard locale;
        locale.Set("LC_ALL", row.lcAll);
        locale.Set("LC_MESSAGES", row.lcMessages);
        locale.Set("LANG", row.lang);
        WatchedDialog dialog(factory);
        dialog.script = [&] {
            // Comparing with `id == row.button` checks both sides at once: the expected button is
            // on and the other eight are off.
            for (int id : LanguageIds) EXPECT_EQ(dialog.W()->IsChecked(id), id == row.button) << what << " " << id;
            EXPECT_EQ(dialog.LanguageIndex.load(), row.languageIndex) << what;
            EXPECT_EQ(dialog.Text(IdcStatusField), " Ready       ") << what;
            dialog.EndDialog(platform::IdCancel);
        };
        dialog.DoModal();
        ASSERT_GE(dialog.statuses.size(), 2u) << what;
        EXPECT_EQ(dialog.statuses[dialog.statuses.size() - 2], row.status) << what;
    }
}

TEST_F(UpdateWindowTest, LanguageAndPortButtonsShowTheirChoice) {
    // COM 1 and COM 2 exist (plain files), so their buttons can be clicked.
    faults::ScratchDirectory directory;
    ASSERT_TRUE(faults::WriteFile(directory / "com1", {}));
    ASSERT_TRUE(faults::WriteFile(directory / "com2", {}));
    env.Set("COMFLASH_COM1", (directory / "com1").c_str());
    env.Set("COMFLASH_COM2", (directory / "com2").c_str());
    WatchedDialog dialog(factory);
    // Both numbers are expected after each click, so that a language click is also shown to leave
    // the port alone, and the other way round.
    struct Click {
        int id;
        const char* status;
        int languageIndex;
        int comPort;
    };
    // The rows build on each other and must stay in order. Japanese leaves 7 and port 1, COM 2
    // then gives 7 and 2, and Dutch gives 4 and 2.
    const Click clicks[] = {
        {IdcFrench, " French keyboard is selected.", 1, 1},
        {IdcPortuguese, "Portuguese keyboard is selected.", 8, 1},
        {IdcJapanese, " Japanese keyboard is selected.", 7, 1},
        {IdcCom2, " COM2 is now the current serial port.", 7, 2},
        {IdcDutch, " Dutch keyboard is selected.", 4, 2},
        {IdcCom2, " COM2 is now the current serial port.", 4, 2},  // the selected one again: shown again
        {IdcCom1, " COM1 is now the current serial port.", 4, 1},
        {IdcEnglish, " English keyboard is selected.", 0, 1},
    };
    dialog.script = [&] {
        for (const Click& click : clicks) {
            QTest::mouseClick(dialog.Item(click.id), Qt::LeftButton);
            EXPECT_EQ(dialog.Text(IdcStatusField), click.status) << click.id;
            EXPECT_EQ(dialog.LanguageIndex.load(), click.languageIndex) << click.id;
            EXPECT_EQ(dialog.ComPort.load(), click.comPort) << click.id;
            EXPECT_TRUE(dialog.W()->IsChecked(click.id)) << click.id;
        }
        // One choice per group.
        int languages = 0, ports = 0;
        // Counting finds an earlier choice that stayed checked, which the check of the clicked
        // button alone would miss.
        for (int id : LanguageIds) languages += dialog.W()->IsChecked(id) ? 1 : 0;
        for (int id : PortIds) ports += dialog.W()->IsChecked(id) ? 1 : 0;
        EXPECT_EQ(languages, 1);
        EXPECT_EQ(ports, 1);
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
}

TEST_F(UpdateWindowTest, LoadDisablesTheChoicesUntilTheRunEnds) {
    // COM 1 exists but is no line (a plain file): the run ends at once.
    faults::ScratchDirectory directory;
    ASSERT_TRUE(faults::WriteFile(directory / "com1", {}));
    env.Set("COMFLASH_COM1", (directory / "com1").c_str());
    WatchedDialog dialog(factory);
    dialog.script = [&] {
        // No wait follows this click: the choices must already be off when it returns, or a second
        // click could change the language or port of a run under way.
        QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
        for (int id : LanguageIds) EXPECT_FALSE(dialog.W()->IsItemEnabled(id)) << id;
        for (int id : PortIds) EXPECT_FALSE(dialog.W()->IsItemEnabled(id)) << id;
        EXPECT_FALSE(dialog.W()->IsItemEnabled(IdcLoad));
        // Done stays enabled, as it is the way to leave during a run.
        EXPECT_TRUE(dialog.W()->IsItemEnabled(IdcDone));
        EXPECT_TRUE(dialog.W()->IsItemVisible(IdcPercentField));
        // RunOver asks for two things, no download in progress and Load enabled again, so the
        // window has also dealt with the end of the run when the checks below start.
        ASSERT_TRUE(WaitUntil([&] { return dialog.RunOver(); }, RunLimitMs));
        for (int id : LanguageIds) EXPECT_TRUE(dialog.W()->IsItemEnabled(id)) << id;
        // Only COM 1 is expected back, because the other three ports still have the fixture's
        // paths that do not exist.
        EXPECT_TRUE(dialog.W()->IsItemEnabled(IdcCom1));
        EXPECT_FALSE(dialog.W()->IsItemVisible(IdcPercentField));
        EXPECT_EQ(dialog.Title(), Title);
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
}

TEST_F(UpdateWindowTest, PortsBeyondTheInstalledCountAreDisabled) {
    // Two ports exist (plain files: opening them as a line fails, so a run ends at once).
    faults::ScratchDirectory directory;
    ASSERT_TRUE(faults::WriteFile(directory / "com1", {}));
    ASSERT_TRUE(faults::WriteFile(directory / "com2", {}));
    env.Set("COMFLASH_COM1", (directory / "com1").c_str());
    env.Set("COMFLASH_COM2", (directory / "com2").c_str());
    WatchedDialog dialog(factory);
    // The comparison relies on the button ids rising with the port number: COM 1 and COM 2 must be
    // enabled, COM 3 and COM 4 disabled.
    auto expectPorts = [&](const char* when) {
        for (int id : PortIds) EXPECT_EQ(dialog.W()->IsItemEnabled(id), id <= IdcCom2) << when << " " << id;
    };
    dialog.script = [&] {
        expectPorts("at start-up");
        EXPECT_EQ(dialog.InstalledPortCount, 2);
        // Each button's tooltip names the device behind it.
        EXPECT_EQ(dialog.Item(IdcCom1)->toolTip().toStdString(), directory / "com1");
        EXPECT_EQ(dialog.Item(IdcCom2)->toolTip().toStdString(), directory / "com2");
        // Choosing the second port makes the last check meaningful: the choice must outlast two
        // runs, not fall back to COM 1.
        QTest::mouseClick(dialog.Item(IdcCom2), Qt::LeftButton);
        EXPECT_EQ(dialog.ComPort.load(), 2);
        // The second pass shows that the first run's end left Load usable and brought back just
        // the installed ports, not all four.
        for (int run = 0; run < 2; ++run) {
            QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
            for (int id : PortIds) EXPECT_FALSE(dialog.W()->IsItemEnabled(id)) << "during a run " << id;
            ASSERT_TRUE(WaitUntil([&] { return dialog.RunOver(); }, RunLimitMs));
            expectPorts("after a run");
        }
        EXPECT_TRUE(dialog.W()->IsChecked(IdcCom2));
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
}

// Also run on the real display (scripts/test-display.sh): the widget itself follows.
TEST_F(UpdateWindowTest, PortButtonsFollowALinkThatComesAndGoes) {
    faults::ScratchDirectory directory;
    ASSERT_TRUE(faults::WriteFile(directory / "com1", {}));
    ASSERT_TRUE(faults::WriteFile(directory / "ttyUSB1", {}));
    // The link's name is given to COM 2 while nothing exists there yet, so the port starts out as
    // absent.
    const std::string link = directory / "com2";
    env.Set("COMFLASH_COM1", (directory / "com1").c_str());
    env.Set("COMFLASH_COM2", link.c_str());
    WatchedDialog dialog(factory);
    // Must be set before DoModal, because OnInitDialog copies it into the dialog's own switch
    // ahead of the base class's start-up.
    dialog.watchPorts = true;
    dialog.script = [&] {
        QWidget* com2 = dialog.Item(IdcCom2);
        ASSERT_NE(com2, nullptr);
        EXPECT_FALSE(com2->isEnabled());
        ASSERT_EQ(symlink((directory / "ttyUSB1").c_str(), link.c_str()), 0);
        EXPECT_TRUE(WaitUntil([&] { return com2->isEnabled(); })) << "a link appearing enables COM 2";
        // unlink removes the link and leaves its target in place, so the button has to follow the
        // name given to the port, not the file behind it.
        ASSERT_EQ(unlink(link.c_str()), 0);
        EXPECT_TRUE(WaitUntil([&] { return !com2->isEnabled(); })) << "its removal disables it";
        // A port that comes and goes without being selected must not disturb COM 1 or write
        // anything to the status line.
        EXPECT_TRUE(dialog.Item(IdcCom1)->isEnabled());
        EXPECT_EQ(dialog.Text(IdcStatusField), " Ready       ");
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
}

TEST_F(UpdateWindowTest, RunShowsStatusSequenceAndProgress) {
    SimulatedAppliance appliance;
    // Four, two, three and two blocks of 128 bytes: 512 for the application, 256 for the settings,
    // 384 for graphics and 256 for the subsystem. With no count at zero, each stage of a run has
    // an image to send.
    ASSERT_TRUE(appliance.Start({4, 2, 3, 2}, {"--baud", "0"}));
    // Declared after the appliance and therefore destroyed before it, so the process has left the
    // scratch folder when that folder's own destructor runs.
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    ASSERT_TRUE(cwd.Ok());
    WatchedDialog dialog(factory);
    dialog.script = [&] {
        QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
        EXPECT_TRUE(dialog.W()->IsItemVisible(IdcPercentField));
        ASSERT_TRUE(WaitUntil([&] { return dialog.RunOver(); }, RunLimitMs));
        for (int id : LanguageIds) EXPECT_TRUE(dialog.W()->IsItemEnabled(id)) << id;
        // The simulator's pty is the one port that exists.
        for (int id : PortIds) EXPECT_EQ(dialog.W()->IsItemEnabled(id), id == IdcCom1) << id;
        EXPECT_FALSE(dialog.W()->IsItemVisible(IdcPercentField));
        EXPECT_EQ(dialog.Title(), Title);
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
    // InOrder lets other entries stand in between, so this fixes the order of the stages but not
    // the exact list. The last entry is checked by itself below.
    EXPECT_TRUE(qttest::InOrder(dialog.statuses, {" Identifying Product", " Loading Application Firmware       ",
                                                  "Loading Settings", " Loading Graphics Chip         ",
                                                  "Loading Sub System Data", " Rebooting                ",
                                                  " Update complete                 "}))
        << ::testing::PrintToString(dialog.statuses);
    EXPECT_EQ(dialog.statuses.back(), " Update complete                 ");
    // Four blocks: 25, 50, 75 (shown 75%); the bar drops to 0 after each image.
    EXPECT_TRUE(qttest::InOrder(dialog.percents, {"25%", "50%", "75%"})) << ::testing::PrintToString(dialog.percents);
    EXPECT_EQ(dialog.percents.back(), "100%");
    ASSERT_FALSE(dialog.positions.empty());
    EXPECT_EQ(dialog.positions.back(), 0);
    // The final position is 0 after any run, so the highest one is what tells that the bar got at
    // least half-way.
    int highest = 0;
    for (int p : dialog.positions) highest = std::max(highest, p);
    EXPECT_GE(highest, 50);
    // The report is read only once the simulator has ended; each of the four images must have
    // arrived as it was written to the folder.
    const std::string report = appliance.Finish();
    for (const char* kind : {"app", "settings", "graphics", "subsystem"}) {
        EXPECT_NE(faults::ReportImage(report, kind).find("\"matches_expected\":true"), std::string::npos)
            << kind << " " << report;
    }
    EXPECT_EQ(faults::ReportNumber(report, "reboots"), 2);
}

TEST_F(UpdateWindowTest, DoneWithoutARunClosesWithoutAsking) {
    WatchedDialog dialog(factory);
    bool asked = false;
    dialog.script = [&] {
        // The assignment is also the return value: if a question did open, `asked` would be set
        // and No given. Without a question the function is never called.
        qttest::AnswerWhenShown(dialog.W(), QMessageBox::No, [&] { return asked = true; });
        // The script does not end the dialog itself, so DoModal returns only if this click closes
        // the window.
        QTest::mouseClick(dialog.Item(IdcDone), Qt::LeftButton);
    };
    EXPECT_EQ(dialog.DoModal(), platform::IdCancel);
    EXPECT_FALSE(asked);
    EXPECT_FALSE(dialog.Top()->isVisible());
}

TEST_F(UpdateWindowTest, EscAndEnterWithoutARunClose) {
    for (int key : {int(Qt::Key_Escape), int(Qt::Key_Return)}) {
        WatchedDialog dialog(factory);
        // The keys go to a radio button, so they must pass from the focused control to the window.
        // Escape ends it with IdCancel, Enter with IdOk.
        dialog.script = [&] { QTest::keyClick(dialog.Item(IdcEnglish), static_cast<Qt::Key>(key)); };
        EXPECT_EQ(dialog.DoModal(), key == Qt::Key_Escape ? platform::IdCancel : platform::IdOk);
    }
}

// Done during a transfer, answered No once the bar has moved behind the
// question: the transfer goes on to the end.
TEST_F(UpdateWindowTest, DoneDuringATransferAnsweredNoLetsItContinue) {
    SimulatedAppliance appliance;
    // Only the application count is given; the others keep their default of 0, so the run has a
    // single image, of 25600 bytes.
    ASSERT_TRUE(appliance.Start({200}, {"--baud", "115200"}));
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    WatchedDialog dialog(factory);
    int atQuestion = -1, atAnswer = -1;
    dialog.script = [&] {
        QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
        // Waiting for either condition keeps a run that fails early from using up the whole time
        // limit.
        ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() >= 5 || dialog.RunOver(); }, RunLimitMs));
        // The first call notes the progress, later ones compare with it: a question opened at 5%
        // is answered at 8% or more. With 200 blocks, three percent are six blocks sent while the
        // question was open.
        ClickAndAnswer(dialog, IdcDone, QMessageBox::No, [&] {
            if (atQuestion < 0) atQuestion = dialog.Progress();
            atAnswer = dialog.Progress();
            return atAnswer >= atQuestion + 3;  // still moving behind the question
        });
        EXPECT_TRUE(dialog.Top()->isVisible());
        EXPECT_FALSE(dialog.W()->ModalEnded());
        ASSERT_TRUE(WaitUntil([&] { return dialog.RunOver(); }, RunLimitMs));
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
    // This also fails if no question ever opened, since both values are then still -1 and -1 is
    // less than 2.
    EXPECT_GE(atAnswer, atQuestion + 3);
    EXPECT_EQ(dialog.statuses.back(), " Update complete                 ");
    const std::string report = appliance.Finish();
    EXPECT_NE(faults::ReportImage(report, "app").find("\"matches_expected\":true"), std::string::npos) << report;
}

// Two stray Enters during a transfer: the first asks, the second takes the
// question's default, No, and the image still arrives whole.
TEST_F(UpdateWindowTest, TwoStrayEntersDuringATransferLeaveItRunning) {
    SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({300}, {"--baud", "115200"}));
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    WatchedDialog dialog(factory);
    bool asked = false;
    dialog.script = [&] {
        QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() >= 2 || dialog.RunOver(); }, RunLimitMs));
        // Enter would simply close the window if the run were already over, so the test goes no
        // further in that case.
        ASSERT_FALSE(dialog.RunOver());
        // Queued before the first Enter, because that key press returns only after the question is
        // closed; the second Enter has to come from inside it.
        qttest::Soon(dialog.Top(), [&] {
            ASSERT_TRUE(WaitUntil([&] { return qttest::OpenQuestion(dialog.W()) != nullptr; }, RunLimitMs));
            asked = true;
            QTest::keyClick(qttest::OpenQuestion(dialog.W()), Qt::Key_Return);
        });
        // The key goes to the status line, a control with no use for Enter, so it reaches the
        // window as a wish to leave.
        QTest::keyClick(dialog.Item(IdcStatusField), Qt::Key_Return);
        EXPECT_TRUE(asked);
        EXPECT_FALSE(dialog.W()->ModalEnded());
        ASSERT_TRUE(WaitUntil([&] { return dialog.RunOver(); }, RunLimitMs));
        dialog.EndDialog(platform::IdCancel);
    };
    dialog.DoModal();
    EXPECT_EQ(dialog.ResultCode.load(), UpdateComplete);
    EXPECT_EQ(dialog.statuses.back(), " Update complete                 ");
    const std::string report = appliance.Finish();
    EXPECT_NE(faults::ReportImage(report, "app").find("\"matches_expected\":true"), std::string::npos) << report;
    EXPECT_EQ(faults::ReportNumber(report, "reboots"), 2) << report;
}

// The run ends while the question is still open: answering is still safe.
// Yes leaves, No stays, and nothing reaches the appliance after the run's end.
TEST_F(UpdateWindowTest, QuestionAnsweredAfterTheRunHasEnded) {
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        SCOPED_TRACE(answer == QMessageBox::Yes ? "Yes" : "No");
        // A new simulator for each answer, so that the reboot and byte counts belong to one run
        // only.
        SimulatedAppliance appliance;
        // A third reboot request would end the simulator; it must never come.
        ASSERT_TRUE(appliance.Start({20}, {"--baud", "0", "--reboots", "3"}, 3));
        qttest::WorkingDirectory cwd(appliance.directory.Path());
        WatchedDialog dialog(factory);
        bool runOverAtAnswer = false;
        dialog.script = [&] {
            QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
            // The predicate is the end of the run, so the answer comes only after the window has
            // finished the run behind its own question. Its value is kept to prove that order
            // afterwards.
            ClickAndAnswer(dialog, IdcDone, answer, [&] { return runOverAtAnswer = dialog.RunOver(); });
            // Yes closes the window by itself. After No it must still be open and ready for
            // another run, so the script has to end it.
            if (answer == QMessageBox::No) {
                EXPECT_FALSE(dialog.W()->ModalEnded());
                EXPECT_TRUE(dialog.W()->IsItemEnabled(IdcLoad));
                dialog.EndDialog(platform::IdCancel);
            }
        };
        // Both answers end with the same code, so it is the ModalEnded check above that tells
        // staying from leaving.
        EXPECT_EQ(dialog.DoModal(), platform::IdCancel);
        EXPECT_TRUE(runOverAtAnswer);
        EXPECT_EQ(dialog.ResultCode.load(), UpdateComplete);
        EXPECT_EQ(dialog.DownloadInProgress.load(), 0);
        const std::string report = appliance.Finish(5000);
        // Both reboots belong to the completed run; a third, or any unexpected byte, would mean
        // that the late answer still sent something.
        EXPECT_EQ(faults::ReportNumber(report, "reboots"), 2) << report;
        EXPECT_EQ(faults::ReportNumber(report, "unexpected_bytes"), 0) << report;
        EXPECT_NE(faults::ReportImage(report, "app").find("\"matches_expected\":true"), std::string::npos) << report;
    }
}

// Done (or Enter, mended to ask as well) during a transfer, answered Yes:
// the window closes and no block follows the answer.
TEST_F(UpdateWindowTest, LeavingDuringATransferAnsweredYesStopsTheTransfer) {
    // Zero stands for a mouse click on Done; the other two are keys sent to the window. All three
    // ways out must ask and behave alike.
    for (int key : {0, int(Qt::Key_Return), int(Qt::Key_Escape)}) {
        constexpr int Blocks = 2000;
        SimulatedAppliance appliance;
        // 2000 blocks are 256000 bytes, 20 blocks to a percent, which leaves most of the image
        // unsent when the answer comes at about 2%.
        ASSERT_TRUE(appliance.Start({Blocks}, {"--baud", "115200"}, 3));
        qttest::WorkingDirectory cwd(appliance.directory.Path());
        WatchedDialog dialog(factory);
        int atAnswer = -1;
        bool asked = false;
        dialog.script = [&] {
            QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
            ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() >= 2 || dialog.RunOver(); }, RunLimitMs));
            qttest::AnswerWhenShown(dialog.W(), QMessageBox::Yes, [&] {
                asked = true;
                atAnswer = dialog.Progress();
                return true;
            });
            if (key == 0) {
                QTest::mouseClick(dialog.Item(IdcDone), Qt::LeftButton);
            } else {
                QTest::keyClick(dialog.Item(IdcStatusField), static_cast<Qt::Key>(key));
            }
        };
        EXPECT_EQ(dialog.DoModal(), platform::IdCancel) << key;
        EXPECT_TRUE(asked) << key;
        // The window is gone but the run never reached its end, so the flag still stands.
        EXPECT_EQ(dialog.DownloadInProgress.load(), 1) << key;  // left, not ended
        const std::string report = appliance.Finish();
        const long received = faults::ReportNumber(faults::ReportImage(report, "app"), "blocks");
        // The bar lags the blocks by less than one percent plus the one
        // update that may be served while the answer is carried out.
        EXPECT_GE(received, 1) << key << " " << report;
        // Answered at 2%, where the bar stands for 40 blocks, the limit is (2 + 3) * 2000 / 100 +
        // 2 = 102. From 97% on the limit exceeds the image itself, so the next check separately
        // demands that the image stayed incomplete.
        EXPECT_LE(received, (atAnswer + 3) * Blocks / 100 + 2) << key << " answered at " << atAnswer << "%";
        EXPECT_LT(received, Blocks) << key;
        EXPECT_EQ(faults::ReportNumber(report, "reboots"), 0) << key;  // nothing sent on the way out
    }
}

TEST_F(UpdateWindowTest, MinimisedTitleFollowsTheProgress) {
    SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({300}, {"--baud", "115200"}, 3));
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    WatchedDialog dialog(factory);
    std::string minimisedTitle, restoredTitle;
    dialog.script = [&] {
        QTest::mouseClick(dialog.Item(IdcLoad), Qt::LeftButton);
        ASSERT_TRUE(WaitUntil([&] { return dialog.Progress() >= 2 || dialog.RunOver(); }, RunLimitMs));
        dialog.Top()->setWindowState(Qt::WindowMinimized);
        // Minimising need not change the title at once, so the test waits for it to differ from
        // the normal one, or for the run to end.
        ASSERT_TRUE(WaitUntil([&] { return dialog.Title() != Title || dialog.RunOver(); }, RunLimitMs));
        minimisedTitle = dialog.Title();
        // The title repeats the percentage field, so at 3% it reads "Update 3%". Both are read
        // without a wait in between, so that they belong to the same progress.
        EXPECT_EQ(minimisedTitle, "Update " + dialog.Text(IdcPercentField));
        dialog.Top()->setWindowState(Qt::WindowNoState);
        // Read straight after restoring, without a wait: the normal title must be back at once,
        // not at the next progress update.
        restoredTitle = dialog.Title();
        qttest::AnswerWhenShown(dialog.W(), QMessageBox::Yes);
        QTest::mouseClick(dialog.Item(IdcDone), Qt::LeftButton);
    };
    dialog.DoModal();
    // rfind with position 0 looks at the start of the string only, so this means "begins with".
    EXPECT_EQ(minimisedTitle.rfind("Update ", 0), 0u) << minimisedTitle;
    EXPECT_EQ(minimisedTitle.back(), '%') << minimisedTitle;
    EXPECT_EQ(restoredTitle, Title);
    appliance.Finish();
}

TEST(ExitStatus, TellsAScriptTheOutcome) {
    // Without the manufacturing flag the status is 0 whatever the result. With it, an ended run is
    // graded by its result, and an unfinished one gets its own status even if the result reads
    // UpdateComplete.
    struct Row {
        int manufacturing;
        std::uint8_t result;
        bool finished;
        int status;
    } rows[] = {
        {0, UpdateComplete, true, 0}, {0, NoProduct, true, 0}, {0, NoProduct, false, 0},
        {1, UpdateComplete, true, 0}, {1, NoUpdateRequired, true, 0}, {1, PortOpenFailed, true, 1},
        {1, InvalidProduct, true, 2}, {1, NoProduct, true, 3}, {1, NoUpdatePerformed, true, 4},
        {1, UnsupportedSelection, true, 8}, {1, TimeoutCancelled, true, 9},
        {1, UpdateComplete, false, ExitRunNotFinished},  // left before the end: never a pass
    };
    for (const Row& row : rows) {
        // The result is a one-byte integer, which a stream would print as a character; the
        // conversion makes the message show its number.
        EXPECT_EQ(ExitStatusFor(row.manufacturing, row.result, row.finished), row.status)
            << row.manufacturing << " " << int(row.result) << " " << row.finished;
    }
}

// A port the run could not open is 1 whatever the run concluded from it
// (identification without a port finds no product); a log that could not be
// kept and a run left before its end still say so first.
TEST(ExitStatus, PortNotOpenedEndsOne) {
    // The last two arguments are the failed log and the port that did not open. The rows give the
    // rank: an unfinished run comes first, then the log, then the port, then the result. Outside
    // manufacturing none of them counts.
    EXPECT_EQ(ExitStatusFor(1, NoProduct, true, false, true), 1);
    EXPECT_EQ(ExitStatusFor(1, PortOpenFailed, true, false, true), 1);
    EXPECT_EQ(ExitStatusFor(1, NoProduct, true, true, true), ExitManufacturingLogFailed);
    EXPECT_EQ(ExitStatusFor(1, NoProduct, false, false, true), ExitRunNotFinished);
    EXPECT_EQ(ExitStatusFor(0, NoProduct, true, false, true), 0);
}

// A log that could not be kept outweighs any result of an ended run; a run
// left before its end writes no log and keeps its own status.
TEST(ExitStatus, LogThatCouldNotBeKeptEndsTwelve) {
    // A success and a failure give the same status here, which shows that the result no longer
    // matters once the log has failed.
    EXPECT_EQ(ExitStatusFor(1, UpdateComplete, true, true), ExitManufacturingLogFailed);
    EXPECT_EQ(ExitStatusFor(1, NoUpdatePerformed, true, true), ExitManufacturingLogFailed);
    EXPECT_EQ(ExitStatusFor(1, UpdateComplete, false, true), ExitRunNotFinished);
    EXPECT_EQ(ExitStatusFor(0, UpdateComplete, true, true), 0);
}

// The shell in-process: /F runs by itself, and leaving the run before its end
// is not a pass.
TEST_F(UpdateWindowTest, ManufacturingRunLeftByTheOperatorIsNotAPass) {
    SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({2000}, {"--baud", "115200"}, 3));
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    // The closing null ends the array as in a real argv and is not part of the count of 2.
    const char* argv[] = {"comflash", "/F", nullptr};
    UpdateApp app(2, argv, factory);
    // Once the window is open and transferring, the operator leaves.
    auto* timer = new QTimer;
    // InitInstance returns only after the window has closed, and the app creates that window
    // itself, so the test has to act from a timer. Until the window exists and the bar has reached
    // 2%, each tick does nothing.
    QObject::connect(timer, &QTimer::timeout, [&app, timer] {
        if (app.MainWindow == nullptr || app.MainWindow->GetWindow() == nullptr) return;
        platform::Window* w = app.MainWindow->GetWindow();
        if (w->GetProgressPos(IdcProgressBar) < 2) return;
        // Stopped before the click, because the question runs its own event loop and a further
        // tick there would click again. Deletion is deferred, as the timer is still delivering its
        // signal.
        timer->stop();
        timer->deleteLater();
        qttest::AnswerWhenShown(w, QMessageBox::Yes);
        QTest::mouseClick(qttest::Control(w, IdcDone), Qt::LeftButton);
    });
    timer->start(5);
    // InitInstance returns false after a passed run as well, so the outcome has to be read from
    // ExitStatus.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitStatus(), ExitRunNotFinished);
    EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "");  // no pass/fail line
    appliance.Finish();
}

// The operator closes the window (the close box, Alt+F4, the window manager's
// close) during a manufacturing run: it is Done, so it asks. Yes leaves the
// run before its end (10, no log); a question nobody answers never holds the
// program once the run has ended by itself: it closes with the run's status.
TEST_F(UpdateWindowTest, ManufacturingRunClosedByTheOperatorAsks) {
    for (const bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "answered Yes" : "left unanswered");
        SimulatedAppliance appliance;
        // 2000 blocks leave plenty unsent when Yes is given; 300 let the run end by itself while
        // the question is still open.
        ASSERT_TRUE(appliance.Start({answered ? 2000 : 300}, {"--baud", "115200"}, 3));
        qttest::WorkingDirectory cwd(appliance.directory.Path());
        const char* argv[] = {"comflash", "/F", nullptr};
        UpdateApp app(2, argv, factory);
        bool asked = false;
        auto* timer = new QTimer;
        QObject::connect(timer, &QTimer::timeout, [&app, &asked, answered, timer] {
            if (app.MainWindow == nullptr || app.MainWindow->GetWindow() == nullptr) return;
            platform::Window* w = app.MainWindow->GetWindow();
            if (w->GetProgressPos(IdcProgressBar) < 2) return;
            timer->stop();
            timer->deleteLater();
            // Watched from the window's own timer: it goes with the window.
            auto* watch = new QTimer(platform::QtWidgetOf(w));
            // Looks for the question every two milliseconds. It stops at the first sighting, so
            // the checks and the click happen once.
            QObject::connect(watch, &QTimer::timeout, [w, &asked, answered, watch] {
                QMessageBox* box = qttest::OpenQuestion(w);
                if (box == nullptr) return;
                asked = true;
                watch->stop();
                // A question: its close, nothing to minimise or maximise; the
                // hints given are all the frame may draw.
                const Qt::WindowFlags flags = box->windowFlags();
                EXPECT_TRUE(flags.testFlag(Qt::CustomizeWindowHint));
                EXPECT_TRUE(flags.testFlag(Qt::WindowCloseButtonHint));
                EXPECT_FALSE(flags.testFlag(Qt::WindowMinimizeButtonHint));
                EXPECT_FALSE(flags.testFlag(Qt::WindowMaximizeButtonHint));
                // In the unanswered case the box is left open on purpose: the end of the run has
                // to close both it and the window, or InitInstance would not return.
                if (answered) box->button(QMessageBox::Yes)->click();
            });
            // Started before close(), which may not return until the question is gone.
            watch->start(2);
            platform::QtWidgetOf(w)->close();  // a QCloseEvent, as from the window manager
        });
        timer->start(5);
        EXPECT_FALSE(app.InitInstance());
        EXPECT_TRUE(asked);
        if (answered) {
            EXPECT_EQ(app.ExitStatus(), ExitRunNotFinished);
            EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "");
        } else {
            // The run was allowed to finish, so it counts as a normal pass: status 0, and a log
            // line with the same number.
            EXPECT_EQ(app.ExitStatus(), 0);
            EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Pass 0\r\n");
        }
        appliance.Finish();
    }
}

TEST_F(UpdateWindowTest, ManufacturingRunClosesByItselfWithItsStatus) {
    SimulatedAppliance appliance;
    ASSERT_TRUE(appliance.Start({3}, {"--baud", "0"}));
    qttest::WorkingDirectory cwd(appliance.directory.Path());
    // The switch is written with a dash and a small letter here, and must start the same run as
    // "/F" in the tests above.
    const char* argv[] = {"comflash", "-f", nullptr};
    UpdateApp app(2, argv, factory);
    // Nobody clicks in this test, so the call returns only because the window closes itself once
    // the three blocks are through.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(app.ExitStatus(), 0);
    EXPECT_EQ(faults::ReadFileText(appliance.directory / "MfgLog.txt"), "Pass 0\r\n");
    // The app must not keep a pointer to the closed window; the timers above also rely on null
    // meaning that there is none.
    EXPECT_EQ(app.MainWindow, nullptr);
    appliance.Finish();
}

}  // namespace
