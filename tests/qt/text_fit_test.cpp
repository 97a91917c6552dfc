// Every text the main window can show, measured with the window's real font
// against the rectangle its control draws it in. The scale comes from the
// environment (QT_FONT_DPI, QT_SCALE_FACTOR), one ctest entry per scale.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionFrame>
#include <QStyleOptionGroupBox>
#include <QStyleOptionTitleBar>

#include "platform/qt/qt_window.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

// Builds the update window from its template and compares the pixel size of each listed string
// with the rectangle the Qt style leaves for it. EveryText pairs controls with their strings,
// TextRect asks the style for a control's text area, and the first test puts each string into its
// control before measuring it, so that the font in use at that moment counts. Two more tests treat
// the group box titles and the title bar the same way. NoEvents takes the place of the dialog: its
// handlers do nothing, so changing the texts sets nothing else going.
struct NoEvents : platform::WindowEvents {
    int OnInitDialog() override { return 1; }
    void OnCommand(int) override {}
    void OnCancel() override {}
    void OnOK() override {}
    void OnActivate(int, bool) override {}
    long OnMessage(unsigned, std::uintptr_t, std::intptr_t) override { return 0; }
};

// The overload is picked by the first argument: an int is looked up in the string table, a char
// pointer is itself the format.
std::string Format(int id, int value) {
    char text[160];
    FormatString(text, sizeof text, id, value);
    return text;
}

// snprintf cuts at 159 characters plus the terminator, so a longer text would be measured shorter
// than it is.
std::string Format(const char* format, const char* value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string Format(const char* format, int value) {
    char text[160];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Texts per control, as the window's handlers put them there.
struct Texts {
    int control;
    std::vector<std::string> texts;
};

// The list is kept by hand: a text that a handler shows but that is not entered here is never
// measured.
std::vector<Texts> EveryText() {
    std::vector<std::string> status;
    for (const int id : {StrEnglishSelected, StrJapaneseSelected, StrFrenchSelected, StrGermanSelected,
                         StrDanishSelected, StrDutchSelected, StrSpanishSelected, StrItalianSelected,
                         StrPortugueseSelected, StrReady, StrLoadingApplication, StrRebooting, StrLoadingGraphics,
                         StrUpdateComplete, StrNoUpdatePerformed, StrInvalidProduct, StrNoProduct, StrIdentifying,
                         StrLoadingSettings, StrLoadingSubsystem})
        status.emplace_back(LoadString(id));
    // Each port number is formatted by itself, since digits may differ in width in a proportional
    // font.
    for (int port = 1; port <= 4; ++port) {
        status.push_back(Format(StrPortSelected, port));
        status.push_back(Format(StrUnableToOpenCom, port));
        status.push_back(Format(TextPortGone, port));
    }
    status.emplace_back(TextUnsupportedLanguage);
    status.emplace_back(TextTimeoutCancelled);
    // The sample values decide the measured width, so the result holds for names no wider than
    // these.
    status.push_back(Format(TextUnableToOpenFile, "5208508.bin"));
    status.push_back(Format(TextInvalidOem, "Morvale"));

    std::vector<std::string> percent;
    for (int p = 0; p <= 100; ++p) percent.push_back(std::to_string(p) + "%");

    std::vector<Texts> all = {{IdcStatusField, status}, {IdcPercentField, percent},
                              {IdcLoad, {LoadString(StrLoad)}}, {IdcDone, {LoadString(StrDone)}}};
    for (int port = 1; port <= 4; ++port) all.push_back({ComButton(port), {Format(StrComButton, port)}});
    const struct {
        int control, text;
    } languages[] = {{IdcEnglish, StrEnglish}, {IdcFrench, StrFrench},   {IdcGerman, StrGerman},
                     {IdcDanish, StrDanish},   {IdcDutch, StrDutch},     {IdcSpanish, StrSpanish},
                     {IdcItalian, StrItalian}, {IdcJapanese, StrJapanese}, {IdcPortuguese, StrPortuguese}};
    for (const auto& language : languages) all.push_back({language.control, {LoadString(language.text)}});
    return all;
}

// Where a control draws its text, in its own coordinates.
QRect TextRect(QWidget* widget) {
    QStyle* style = widget->style();
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) {
        QStyleOptionFrame option;
        option.initFrom(edit);
        option.rect = edit->rect();
        // The style insets the contents by lineWidth, so it has to be set before the rectangle is
        // asked for; a frameless edit loses nothing.
        option.lineWidth = edit->hasFrame() ? style->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit) : 0;
        QRect contents = style->subElementRect(QStyle::SE_LineEditContents, &option, edit);
        // Margins set on the edit narrow the text further. A content rectangle 200 pixels wide
        // without margins ends up as 196 after the fixed gap below.
        const QMargins margins = edit->textMargins();
        contents = contents.marginsRemoved(margins);
        // QLineEdit keeps 2 pixels free on each side of its text.
        return contents.adjusted(2, 0, -2, 0);
    }
    QStyleOptionButton option;
    option.initFrom(widget);
    option.rect = widget->rect();
    if (auto* radio = qobject_cast<QRadioButton*>(widget)) {
        option.text = radio->text();
        return style->subElementRect(QStyle::SE_RadioButtonContents, &option, widget);
    }
    // Whatever is neither a line edit nor a radio button must be a push button here, because the
    // cast's result is used at once.
    auto* button = qobject_cast<QPushButton*>(widget);
    option.text = button->text();
    return style->subElementRect(QStyle::SE_PushButtonContents, &option, widget);
}

TEST(TextFit, EveryTextFitsItsControl) {
    NoEvents events;
    platform::QtWindow window(UpdateDialogTemplate(), events);
    QWidget* top = window.Widget();
    for (const Texts& entry : EveryText()) {
        // Controls are found by object name, "control_" followed by the id. The assertion stops
        // the test on a missing one, since TextRect needs a widget.
        QWidget* widget = top->findChild<QWidget*>(QStringLiteral("control_%1").arg(entry.control));
        ASSERT_NE(widget, nullptr) << entry.control;
        const QRect room = TextRect(widget);
        for (const std::string& text : entry.texts) {
            window.SetItemText(entry.control, text.c_str());
            const QFontMetrics metrics(widget->font());  // as the control draws this text
            const QString shown = QString::fromUtf8(text.c_str());
            // An exact fit passes: 196 pixels of text in a room of 196. EXPECT goes on after a
            // failure, so one run names every text that is cut.
            EXPECT_LE(metrics.horizontalAdvance(shown), room.width())
                << "control " << entry.control << " cuts \"" << text << "\" (room " << room.width() << " px)";
            EXPECT_LE(metrics.height(), room.height()) << "control " << entry.control << " \"" << text << "\"";
        }
    }
}

TEST(TextFit, GroupBoxTitlesFitTheirBoxes) {
    NoEvents events;
    platform::QtWindow window(UpdateDialogTemplate(), events);
    const QList<QGroupBox*> boxes = window.Widget()->findChildren<QGroupBox*>();
    // The fixed count also keeps the loop from passing on an empty list.
    ASSERT_EQ(boxes.size(), 2);
    for (QGroupBox* box : boxes) {
        QStyleOptionGroupBox option;
        option.initFrom(box);
        option.rect = box->rect();
        option.text = box->title();
        option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
        option.textAlignment = box->alignment();
        const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
        const QFontMetrics metrics(box->font());
        // Two separate conditions: the label must lie inside the box, and it must be wide enough
        // for the title, as a style may give it less.
        EXPECT_TRUE(box->rect().contains(label)) << box->title().toStdString();
        EXPECT_LE(metrics.horizontalAdvance(box->title()), label.width()) << box->title().toStdString();
    }
}

// The title bar as the style draws one as wide as the window, with the
// system menu, the minimise and the close box.
TEST(TextFit, TitlesFitTheTitleBar) {
    NoEvents events;
    platform::QtWindow window(UpdateDialogTemplate(), events);
    QWidget* top = window.Widget();
    QStyleOptionTitleBar option;
    option.initFrom(top);
    option.rect = QRect(0, 0, top->width(), top->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, top));
    // The style reserves room for a button only when its hint is set; with one missing, the label
    // would come out too wide.
    option.titleBarFlags = Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint;
    option.subControls = QStyle::SC_All;
    const QRect label = top->style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarLabel, top);
    const QFontMetrics metrics(QApplication::font("QMdiSubWindowTitleBar"));
    std::vector<std::string> titles = {LoadString(StrAppTitle)};
    for (int p = 0; p <= 100; ++p) {
        char title[64];
        FormatString(title, sizeof title, StrUpdatePercent, (std::to_string(p) + "%").c_str());
        titles.emplace_back(title);
    }
    // The plain title and the 101 percentage titles, 0% to 100%, share one label width.
    for (const std::string& title : titles) {
        EXPECT_LE(metrics.horizontalAdvance(QString::fromUtf8(title.c_str())), label.width()) << title;
    }
}

}  // namespace
