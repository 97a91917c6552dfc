#include "station/station_display.h"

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

constexpr const char* TableHead = "PORT             PRODUCT             IMAGE                               DONE";
constexpr const char* SummaryHead =
    "PORT             DEVICE                          PRODUCT             RESULT                                "
    "EXIT  DURATION";

}  // namespace

void StationDisplay::Write(const char* text, std::size_t length) { platform::WriteStandardError(text, length); }

void StationDisplay::Line(const std::string& text) {
    // On a terminal each line clears what the table left on it.
    std::string line = text;
    line += terminal_ ? "\x1b[K\n" : "\n";
    Write(line.data(), line.size());
}

void StationDisplay::RewindTable() {
    if (!terminal_ || tableLines_ == 0) return;
    char up[32];
    const int n = std::snprintf(up, sizeof up, "\r\x1b[%dA", tableLines_);
    if (n > 0) Write(up, static_cast<std::size_t>(n));
    tableLines_ = 0;
}

std::string StationDisplay::FormatRow(const StationUnit& unit, const UnitView& view) {
    char product[48];
    ProductText(view.product, view.brand, product, sizeof product);
    const bool sending = view.kind >= 0 && !view.ended && view.status == RunStatus::Loading;
    std::string image;
    char done[8] = "";
    if (sending) {
        image = Text("%s %s", ImageKindName(static_cast<ImageKind>(view.kind)), view.image);
        std::snprintf(done, sizeof done, "%3d%%", view.percent);
    } else {
        image = view.statusSeen ? StatusWords(view.status, view.lineStalled) : "starting";
    }
    return Text("%-16s %-19s %-35s %4s", unit.Name().c_str(), product, image.c_str(), done);
}

std::string StationDisplay::FormatEnd(const StationUnit& unit) { return unit.EndLine(); }

std::string StationDisplay::FormatSummaryRow(const StationUnit& unit) {
    const RunOutcome& outcome = unit.Outcome();
    char product[48];
    ProductText(unit.Product(), unit.Brand(), product, sizeof product);
    return Text("%-16s %-31s %-19s %-37s %4d  %6.1f s", unit.Name().c_str(), unit.Device().c_str(), product,
                OutcomeWords(outcome, UnitStoppedWords), outcome.exitStatus, unit.Seconds());
}

void StationDisplay::Update(const StationUnits& units) {
    std::string text;
    bool rewound = false;
    for (const auto& unit : units) {
        while (unit->TakeLine(text)) {
            if (!rewound) RewindTable();
            rewound = true;
            EventLine(text);
        }
    }
    if (!terminal_) return;
    RewindTable();
    Line(TableHead);
    if (counts_ == nullptr) {
        for (const auto& unit : units) Line(FormatRow(*unit, unit->View()));
        tableLines_ = static_cast<int>(units.size()) + 1;
        return;
    }
    DrawBoard(units);
}

void StationDisplay::DrawBoard(const StationUnits& units) {
    int lines = 1;
    int passed = 0;
    int failed = 0;
    for (const auto& unit : units) {
        if (!unit->Collected()) {
            Line(FormatRow(*unit, unit->View()));
            ++lines;
        } else if (unit->Outcome().exitStatus == 0) {
            ++passed;
        } else {
            ++failed;
        }
    }
    Line(FormatCounts(counts_->waiting, passed, failed, counts_->skipped));
    tableLines_ = lines + 1;
}

std::string StationDisplay::FormatCounts(std::size_t waiting, int passed, int failed, int skipped) {
    return Text("waiting %d, passed %d, failed %d, skipped %d", static_cast<int>(waiting), passed, failed,
                skipped);
}

void StationDisplay::UnitEnded(const StationUnit& unit) {
    RewindTable();
    EventLine(FormatEnd(unit));
}

void StationDisplay::EventLine(const std::string& text) {
    // Piped, a long rollout's log: each event says when it happened.
    if (terminal_ || counts_ == nullptr) {
        Line(text);
        return;
    }
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    platform::UtcCalendar(now, utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ ", &utc);
    Line(stamp + text);
}

void StationDisplay::Summary(const StationUnits& units, int exitStatus) {
    RewindTable();
    int passed = 0;
    for (const auto& unit : units)
        if (unit->Outcome().exitStatus == 0) ++passed;
    Line(SummaryHead);
    // Those that need the operator first: with hundreds of rows they would scroll away.
    for (const auto& unit : units)
        if (unit->Outcome().exitStatus != 0) Line(FormatSummaryRow(*unit));
    for (const auto& unit : units)
        if (unit->Outcome().exitStatus == 0) Line(FormatSummaryRow(*unit));
    const int count = static_cast<int>(units.size());
    Line(Text("comflash: station of %d units: %d passed, %d did not, exit %d", count, passed, count - passed,
              exitStatus));
}

void StationDisplay::NotStarted(std::size_t count) {
    Line(Text("comflash: %d units not started: stopped while they waited their turn", static_cast<int>(count)));
}

void StationDisplay::Skipped(int count) {
    Line(Text("comflash: %d skipped: passed before with these image files", count));
}
