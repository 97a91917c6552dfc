#include "station/station_display.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "engine/run_outcome.h"
#include "engine/image_kind.h"
#include "platform/clock.h"
#include "platform/console.h"

namespace {

// printf-style text, whole whatever its length.
std::string Text(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

std::string Text(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int n = std::vsnprintf(nullptr, 0, format, arguments);
    va_end(arguments);
    std::string text;
    if (n > 0) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(&text[0], text.size(), format, again);
        text.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return text;
}

// A status the run told, as the table's image column shows it between
// transfers; a cancelled run in the words of its end line.
const char* StatusWords(RunStatus status, bool lineStalled) {
    switch (status) {
    case RunStatus::Identifying: return "identifying";
    case RunStatus::InvalidProduct: return "invalid product connected";
    case RunStatus::NoProduct: return "no product connected";
    case RunStatus::UnsupportedLanguage: return "no image for this language";
    case RunStatus::InvalidOem: return "no image for this brand";
    case RunStatus::UnableToOpenFile: return "application image not loaded";
    case RunStatus::UnableToOpenCom: return "port not opened";
    case RunStatus::Rebooting: return "rebooting";
    case RunStatus::UpdateComplete: return "update complete";
    case RunStatus::NoUpdatePerformed: return "no update performed";
    case RunStatus::TimeoutCancelled:
        return lineStalled ? "cancelled: the line took no more bytes" : "cancelled after repeated time-outs";
    default: return "loading";
    }
}

void ProductText(std::uint8_t product, std::uint8_t brand, char* text, std::size_t size) {
    if (product == 0xFF) std::snprintf(text, size, "-");
    else if (brand == 0xFF) std::snprintf(text, size, "product %u", product);
    else std::snprintf(text, size, "product %u brand %u", product, brand);
}

// A column wide enough for its widest text, between its usual width and `most`.
std::size_t Widened(std::size_t usual, std::size_t widest, std::size_t most) {
    return widest < usual ? usual : (widest > most ? most : widest);
}

std::size_t NameWidth(std::size_t nameColumns) { return Widened(16, nameColumns, 40); }

// The image column holds the state between transfers (38 columns for the
// longest, a stalled line's): it and the percent are what an operator
// watches, and stay at 40 columns.
std::vector<BoardColumn> TableColumns(std::size_t nameColumns) {
    return {{"PORT", NameWidth(nameColumns), 16, 0, false, 1, true},
            {"PRODUCT", 19, 17, 1},
            {"IMAGE", 38, 12, 0},
            {"DONE", 4, 4, 0, true}};
}

std::vector<BoardColumn> SummaryColumns(const StationDisplay::SummaryWidths& widest) {
    return {{"PORT", NameWidth(widest.name), 16, 0, false, 1, true},
            {"DEVICE", Widened(31, widest.device, 60), 12, 3, false, 1, true},
            {"PRODUCT", 19, 17, 2},
            {"RESULT", Widened(37, widest.result, 60), 12, 0},
            {"EXIT", 4, 4, 0, true},
            {"DURATION", 8, 8, 1, true, 2}};
}

std::size_t WidestName(const StationUnits& units) {
    std::size_t widest = 0;
    for (const auto& unit : units) {
        const std::size_t columns = TextColumns(unit->Name());
        if (columns > widest) widest = columns;
    }
    return widest;
}

}  // namespace

std::string StationDisplay::FormatHead(std::size_t usable, std::size_t nameColumns) {
    const auto columns = TableColumns(nameColumns);
    return FormatHeads(columns, FitColumns(columns, usable));
}

std::string StationDisplay::FormatRow(const std::string& name, const UnitView& view, std::size_t usable,
                                      std::size_t nameColumns) {
    char product[48];
    ProductText(view.product, view.brand, product, sizeof product);
    const bool sending = view.kind >= 0 && !view.ended && view.status == RunStatus::Loading;
    std::string image;
    char done[8] = "";
    if (view.verifying) {
        image = "verifying";
    } else if (sending) {
        image = Text("%s %s", ImageKindName(static_cast<ImageKind>(view.kind)), view.image);
        std::snprintf(done, sizeof done, "%3d%%", view.percent);
    } else {
        image = view.statusSeen ? StatusWords(view.status, view.lineStalled) : "starting";
    }
    const auto columns = TableColumns(nameColumns);
    return FormatCells({name, product, image, done}, columns, FitColumns(columns, usable), usable != 0);
}

std::string StationDisplay::FormatSummaryHead(std::size_t usable, const SummaryWidths& widest) {
    const auto columns = SummaryColumns(widest);
    return FormatHeads(columns, FitColumns(columns, usable));
}

std::string StationDisplay::FormatSummaryRow(const SummaryCells& cells, std::size_t usable,
                                             const SummaryWidths& widest) {
    char product[48];
    ProductText(cells.product, cells.brand, product, sizeof product);
    const auto columns = SummaryColumns(widest);
    return FormatCells({cells.name, cells.device, product, cells.result, std::to_string(cells.exitStatus),
                        Text("%6.1f s", cells.seconds)},
                       columns, FitColumns(columns, usable), usable != 0);
}

StationDisplay::SummaryCells StationDisplay::CellsOf(const StationUnit& unit) {
    SummaryCells cells;
    cells.name = unit.Name();
    cells.device = unit.Device();
    cells.product = unit.Product();
    cells.brand = unit.Brand();
    cells.result = OutcomeWords(unit.Outcome(), UnitStoppedWords);
    cells.exitStatus = unit.Outcome().exitStatus;
    cells.seconds = unit.Seconds();
    return cells;
}

void StationDisplay::Update(const StationUnits& units) {
    std::string text;
    for (const auto& unit : units)
        while (unit->TakeLine(text)) EventLine(text);
    if (!terminal_) return;
    const std::size_t usable = board_.Usable();
    const std::size_t names = WidestName(units);
    std::vector<std::string> rows;
    rows.push_back(FormatHead(usable, names));
    int passed = 0;
    int failed = 0;
    for (const auto& unit : units) {
        // With counts, only the running units have a row.
        if (counts_ == nullptr || !unit->Collected())
            rows.push_back(FormatRow(unit->Name(), unit->View(), usable, names));
        else if (unit->Outcome().exitStatus == 0) ++passed;
        else ++failed;
    }
    if (counts_ != nullptr) rows.push_back(FormatCounts(counts_->waiting, passed, failed, counts_->skipped));
    board_.Draw(rows);
}

std::string StationDisplay::FormatCounts(std::size_t waiting, int passed, int failed, int skipped) {
    return Text("waiting %d, passed %d, failed %d, skipped %d", static_cast<int>(waiting), passed, failed,
                skipped);
}

void StationDisplay::UnitEnded(const StationUnit& unit) { EventLine(unit.EndLine()); }

void StationDisplay::EventLine(const std::string& text) {
    // Piped, a long rollout's log: each event says when it happened.
    if (terminal_ || counts_ == nullptr) {
        board_.Line(text);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    platform::UtcCalendar(now, utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    board_.Line(stamp + text);
}

void StationDisplay::Summary(const StationUnits& units, int exitStatus) {
    board_.Clear();
    const std::size_t usable = board_.Usable();
    std::vector<SummaryCells> cells;
    SummaryWidths widest;
    int passed = 0;
    // Those that need the operator first: with hundreds of rows they would scroll away.
    for (int pass = 0; pass < 2; ++pass)
        for (const auto& unit : units)
            if ((unit->Outcome().exitStatus == 0) == (pass == 1)) cells.push_back(CellsOf(*unit));
    for (const SummaryCells& row : cells) {
        if (row.exitStatus == 0) ++passed;
        // Piped, the columns stay as they always were.
        if (!terminal_) continue;
        widest.name = std::max(widest.name, TextColumns(row.name));
        widest.device = std::max(widest.device, TextColumns(row.device));
        widest.result = std::max(widest.result, TextColumns(row.result));
    }
    board_.Line(FormatSummaryHead(usable, widest));
    for (const SummaryCells& row : cells) board_.Line(FormatSummaryRow(row, usable, widest));
    const int count = static_cast<int>(units.size());
    board_.Line(Text("comflash: station of %d units: %d passed, %d did not, exit %d", count, passed, count - passed,
                     exitStatus));
}

void StationDisplay::NotStarted(std::size_t count) {
    board_.Line(Text("comflash: %d units not started: stopped while they waited their turn", static_cast<int>(count)));
}

void StationDisplay::Skipped(int count) {
    board_.Line(Text("comflash: %d skipped: passed before with these image files", count));
}
