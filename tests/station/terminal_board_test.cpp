// Text fitted to a terminal's width: the cuts and wraps themselves, and the
// station's table, summary and the fixture's board at 40, 80 and 200
// columns, each row inside the width with what the operator watches kept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/console.h"
#include "station/fixture.h"
#include "station/station_display.h"
#include "station/terminal_board.h"

namespace {

// COMFLASH_COLUMNS fixes the width only with a number in range; otherwise
// the terminal's own counts (none for a test's standard error, usually).
TEST(TerminalBoard, ColumnsSettingTakenOnlyWhenValid) {
    // Unset first, so that own is the width found without the setting, even when the shell running
    // the tests exports one.
    unsetenv("COMFLASH_COLUMNS");
    const int own = platform::StandardErrorColumns();
    struct Case {
        const char* setting;
        int columns;
    };
    // Both ends of the range, 1 and 10000, are taken; 0 and 10001 just beyond them are not. The
    // number must fill the whole text, so 80x falls back to own and does not count as 80.
    const Case cases[] = {{"40", 40}, {"1", 1}, {"10000", 10000}, {"0", own},   {"10001", own},
                          {"-5", own}, {"80x", own}, {"", own},     {"abc", own}};
    for (const Case& c : cases) {
        setenv("COMFLASH_COLUMNS", c.setting, 1);
        EXPECT_EQ(platform::StandardErrorColumns(), c.columns) << c.setting;
    }
    // The environment belongs to the whole test process, so the last setting must not reach the
    // tests that follow.
    unsetenv("COMFLASH_COLUMNS");
}

TEST(TerminalBoard, FitTextCutsWithATilde) {
    struct Case {
        const char* text;
        std::size_t columns;
        const char* fitted;
    };
    // The tilde counts towards the width: 15 columns hold the whole 15-character text, 14 hold 13
    // characters and the tilde. One column has room for the tilde alone, and none gives an empty
    // text.
    const Case cases[] = {
        {"update complete", 20, "update complete"},
        {"update complete", 15, "update complete"},
        {"update complete", 14, "update comple~"},
        {"update complete", 1, "~"},
        {"update complete", 0, ""},
        {"", 0, ""},
        // A character is a column, however many bytes it takes.
        {"Ger\xc3\xa4t-12", 8, "Ger\xc3\xa4t-12"},
        {"Ger\xc3\xa4t-12", 5, "Ger\xc3\xa4~"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.columns));
        EXPECT_EQ(FitText(c.text, c.columns), c.fitted);
        // Columns are compared, not bytes: the result of the last case fills 5 columns with 6
        // bytes, so its size() would fail here although it fits.
        EXPECT_LE(TextColumns(FitText(c.text, c.columns)), c.columns);
    }
}

TEST(TerminalBoard, WrapTextBreaksAtBlanksAndIndents) {
    struct Case {
        const char* text;
        std::size_t columns;
        std::vector<std::string> lines;
    };
    // The text has 31 columns, so 31 leaves it whole, as does 0, which means no limit. At 20 the
    // first line stops after 15 columns, since the next word would make 22. The indent of two is
    // part of the width: "complete" with it fills 10 exactly. In two columns an indent would leave
    // no room for text, so b comes without one.
    const Case cases[] = {
        {"comflash: pts3: update complete", 0, {"comflash: pts3: update complete"}},
        {"comflash: pts3: update complete", 31, {"comflash: pts3: update complete"}},
        {"comflash: pts3: update complete", 20, {"comflash: pts3:", "  update complete"}},
        {"comflash: pts3: update complete", 10, {"comflash:", "  pts3:", "  update", "  complete"}},
        // A word longer than the line is cut where the line ends.
        {"abcdefghijklmnop", 6, {"abcdef", "  ghij", "  klmn", "  op"}},
        {"a  b", 2, {"a", "b"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + " in " + std::to_string(c.columns));
        const auto lines = WrapText(c.text, c.columns);
        EXPECT_EQ(lines, c.lines);
        for (const auto& line : lines) {
            if (c.columns > 0) {
                EXPECT_LE(TextColumns(line), c.columns) << line;
            }
        }
    }
}

TEST(TerminalBoard, ScreenRowsCountWrappedRows) {
    struct Case {
        std::size_t columns, width, rows;
    };
    // Columns divided by width, rounded up: 80 in 80 is one row, 81 is two. An empty line still
    // takes a row, and width 0, which gives no edge to wrap at, counts as one row even for 500
    // columns.
    const Case cases[] = {{0, 80, 1}, {79, 80, 1}, {80, 80, 1}, {81, 80, 2},
                          {160, 80, 2}, {161, 80, 3}, {41, 40, 2}, {500, 0, 1}};
    for (const Case& c : cases) EXPECT_EQ(ScreenRows(c.columns, c.width), c.rows) << c.columns << " in " << c.width;
}

// Natural widths when they fit; then the columns that may go give and go,
// highest drop first; then the others give, first to last.
TEST(TerminalBoard, FitColumnsGivesThenLeavesOut) {
    // After the heading come the natural width, the least width and the drop order, where 0 marks
    // a column that stays. The natural widths add up to 74, and three gaps between the columns
    // make 77.
    const std::vector<BoardColumn> columns = {
        {"PORT", 16, 8, 0}, {"PRODUCT", 19, 9, 2}, {"IMAGE", 35, 12, 1}, {"DONE", 4, 4, 0, true}};
    struct Case {
        std::size_t usable;
        std::vector<std::size_t> widths;
    };
    // A column of width 0 is left out together with its gap. At 60 PRODUCT is down to its 9 and
    // IMAGE has given 7. At 39 the least widths beside a whole PORT would need 16 + 9 + 12 + 4 and
    // three gaps, 44 in all, so PRODUCT goes and IMAGE gets 17, with two gaps left.
    const Case cases[] = {
        {0, {16, 19, 35, 4}},    // piped: whole
        {199, {16, 19, 35, 4}},  // room to spare
        {77, {16, 19, 35, 4}},   // just so
        {76, {16, 18, 35, 4}},   // the first to go gives first
        {60, {16, 9, 28, 4}},
        {46, {16, 9, 14, 4}},
        {39, {16, 0, 17, 4}},  // at minimum it would not fit: PRODUCT goes and IMAGE has its room back
        {30, {16, 0, 0, 4}},  // IMAGE goes before PORT gives
        {20, {15, 0, 0, 4}},
        {10, {8, 0, 0, 4}},   // too narrow for the minimums: the caller cuts the row
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.usable);
        const auto widths = FitColumns(columns, c.usable);
        EXPECT_EQ(widths, c.widths);
        // PORT at 8, DONE at 4 and one gap need 13 columns; below that the widths add up to more
        // than there is.
        if (c.usable >= 13) {
            EXPECT_LE(RowColumns(columns, widths), c.usable);
        }
    }
}

// A unit in the middle of a transfer. The tests expect kind 0 to be shown as "application" before
// the image name.
UnitView Sending(int percent) {
    UnitView view;
    view.statusSeen = true;
    view.status = RunStatus::Loading;
    view.kind = 0;
    std::snprintf(view.image, sizeof view.image, "5208508.bin");
    view.percent = percent;
    view.product = 3;
    view.brand = 2;
    return view;
}

const std::string LongName = "rack3-shelf2-position-17-usb-adapter";  // 36 columns

TEST(TerminalBoard, FitMiddleKeepsBothEndsOfAName) {
    // The tilde takes one of the 16 columns, and the other 15 are split into 8 in front and 7
    // behind. At 4 columns the end of the name is given up and only its front is kept.
    EXPECT_EQ(FitMiddle(LongName, 16), "rack3-sh~adapter");
    EXPECT_EQ(FitMiddle(LongName, 36), LongName);
    EXPECT_EQ(FitMiddle(LongName, 4), "rac~");
}

// Which columns a row keeps at a width, for a short name and a long one.
struct Layout {
    const char* name;
    std::size_t width;
    bool nameWhole = false, product = false, duration = false, device = false;
};

TEST(TerminalBoard, StationTableKeepsThePercentAtEveryWidth) {
    const Layout layouts[] = {{"pts3", 40, true, false},           {"pts3", 80, true, true},
                              {"pts3", 200, true, true},           {LongName.c_str(), 40, false, false},
                              {LongName.c_str(), 80, false, false}, {LongName.c_str(), 200, true, true}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::string(layout.name) + " at " + std::to_string(layout.width));
        // The last column stays free, so a terminal of 40 columns leaves 39 to fill.
        const std::size_t usable = layout.width - 1;
        const std::size_t names = std::string(layout.name).size();
        const std::string head = StationDisplay::FormatHead(usable, names);
        const std::string row = StationDisplay::FormatRow(layout.name, Sending(45), usable, names);
        EXPECT_LE(TextColumns(head), usable) << head;
        EXPECT_LE(TextColumns(row), usable) << row;
        // DONE is the last column at any of these widths: its four letters end the head, and the
        // percent, set right in the same four columns, ends the row.
        EXPECT_EQ(head.substr(head.size() - 4), "DONE") << head;
        EXPECT_EQ(row.substr(row.size() - 4), " 45%") << row;
        EXPECT_NE(row.find("application 5208"), std::string::npos) << row;
        // The blank after the name matters: a shortened name has a tilde in it and cannot match
        // from position 0.
        EXPECT_EQ(row.find(std::string(layout.name) + " ") == 0, layout.nameWhole) << row;
        EXPECT_EQ(row.find("product 3") != std::string::npos, layout.product) << row;
    }
    // Piped the rows are not drawn; their texts stay whole.
    char piped[200];
    // A printf width pads but never cuts, so the 36-column name overruns its field of 16 and moves
    // the rest of the row to the right.
    std::snprintf(piped, sizeof piped, "%-16s %-19s %-38s %4s", LongName.c_str(), "product 3 brand 2",
                  "application 5208508.bin", "7%");
    EXPECT_EQ(StationDisplay::FormatRow(LongName, Sending(7), 0, 0), piped);
}

TEST(TerminalBoard, SummaryKeepsResultAndExitAtEveryWidth) {
    StationDisplay::SummaryCells cells;
    cells.device = "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0";  // 50 columns
    cells.product = 3;
    cells.brand = 2;
    cells.result = "cancelled: the line took no more bytes";
    cells.exitStatus = 9;
    cells.seconds = 2.04;
    const Layout layouts[] = {{"pts3", 40, true, false, false, false},
                              {"pts3", 80, true, false, true, false},
                              {"pts3", 200, true, true, true, true},
                              {LongName.c_str(), 40, false, false, false, false},
                              {LongName.c_str(), 80, false, false, false, false},
                              {LongName.c_str(), 200, true, true, true, true}};
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(std::string(layout.name) + " at " + std::to_string(layout.width));
        const std::size_t usable = layout.width - 1;
        const std::size_t names = std::string(layout.name).size();
        cells.name = layout.name;
        // With a single row its own texts are the widest. The result has 38 columns, so it must be
        // cut in the 39 that a terminal of 40 leaves for the whole row, and is expected whole from
        // 80 on.
        const StationDisplay::SummaryWidths widest{names, cells.device.size(), cells.result.size()};
        const std::string head = StationDisplay::FormatSummaryHead(usable, widest);
        const std::string row = StationDisplay::FormatSummaryRow(cells, usable, widest);
        EXPECT_LE(TextColumns(head), usable) << head;
        EXPECT_LE(TextColumns(row), usable) << row;
        EXPECT_NE(row.find("cancelled: the"), std::string::npos) << row;
        EXPECT_EQ(row.find(cells.result) != std::string::npos, layout.width >= 80) << row;
        EXPECT_NE(head.find("EXIT"), std::string::npos) << head;
        // Three of the blanks pad the 9 to the four columns of EXIT; the fourth is the gap before
        // them.
        EXPECT_NE(row.find("    9"), std::string::npos) << row;
        EXPECT_EQ(row.find(std::string(layout.name) + " ") == 0, layout.nameWhole) << row;
        EXPECT_EQ(row.find("product 3") != std::string::npos, layout.product) << row;
        EXPECT_EQ(row.find("2.0 s") != std::string::npos, layout.duration) << row;
        EXPECT_EQ(row.find("/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.4:1.0 ") != std::string::npos,
                  layout.device)
            << row;
    }
    // Piped: the columns as they always were, nothing cut (tests and scripts read them).
    cells.name = "pts3";
    char piped[300];
    // The 50-column device and the 38-column result are wider than their fields of 31 and 37, so
    // the comparison also shows that neither is cut.
    std::snprintf(piped, sizeof piped, "%-16s %-31s %-19s %-37s %4d  %6.1f s", cells.name.c_str(),
                  cells.device.c_str(), "product 3 brand 2", cells.result.c_str(), 9, 2.04);
    EXPECT_EQ(StationDisplay::FormatSummaryRow(cells, 0, {}), piped);
    std::snprintf(piped, sizeof piped, "%-16s %-31s %-19s %-37s %4s  %s", "PORT", "DEVICE", "PRODUCT", "RESULT",
                  "EXIT", "DURATION");
    EXPECT_EQ(StationDisplay::FormatSummaryHead(0, {}), piped);
}

TEST(TerminalBoard, FixtureBoardKeepsStateAndCountsAtEveryWidth) {
    FixtureSlotView slot;
    slot.name = LongName;
    slot.passed = 12;
    slot.failed = 3;
    slot.last = "cancelled: the line took no more bytes, exit 9 (run 15)";
    struct State {
        FixtureSlotView::State state;
        const char* words;
    };
    const State states[] = {{FixtureSlotView::State::Waiting, "waiting"},
                            {FixtureSlotView::State::Identifying, "identifying"},
                            {FixtureSlotView::State::Sending, "45 %"},
                            {FixtureSlotView::State::Verifying, "verifying"},
                            {FixtureSlotView::State::Passed, "passed - remove unit"},
                            {FixtureSlotView::State::Failed, "failed - remove unit"}};
    // nameWhole, then whether the last result is shown at all, and whole.
    const Layout layouts[] = {{"slotA", 40, true, false, false},           {"slotA", 80, true, true, false},
                              {"slotA", 200, true, true, true},            {LongName.c_str(), 40, false, false, false},
                              {LongName.c_str(), 80, true, false, false}, {LongName.c_str(), 200, true, true, true}};
    for (const Layout& layout : layouts) {
        const std::size_t usable = layout.width - 1;
        const std::size_t names = std::string(layout.name).size();
        slot.name = layout.name;
        const std::string head = FixtureBoardHead(usable, names);
        EXPECT_LE(TextColumns(head), usable) << head;
        for (const State& state : states) {
            SCOPED_TRACE(std::string(layout.name) + " at " + std::to_string(layout.width) + ": " + state.words);
            slot.state = state.state;
            slot.percent = 45;
            const std::string row = FixtureBoardRow(slot, usable, names);
            EXPECT_LE(TextColumns(row), usable) << row;
            // The longest words take 20 columns and the two counts 9, so of 39 at most 10 are left
            // for the name: the long name is shortened there, not the state.
            EXPECT_NE(row.find(state.words), std::string::npos) << row;
            // Passed and failed are each set right in four columns with a gap between them, which
            // puts four blanks between 12 and 3.
            EXPECT_NE(row.find("  12    3"), std::string::npos) << row;
            EXPECT_EQ(row.find(std::string(layout.name) + " ") == 0, layout.nameWhole) << row;
            EXPECT_EQ(row.find("cancelled: the") != std::string::npos, layout.product) << row;
            EXPECT_EQ(row.find(slot.last) != std::string::npos, layout.duration) << row;
        }
    }
}

}  // namespace
