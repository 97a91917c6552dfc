#include "station/station_display.h"

#include <cstdio>
#include <cstring>

#include "engine/run_outcome.h"
#include "engine/image_kind.h"
#include "platform/console.h"

namespace {

// A status the run told, as the table's image column shows it between transfers.
const char* StatusWords(RunStatus status) {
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
    case RunStatus::TimeoutCancelled: return "cancelled after time-outs";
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

void StationDisplay::Line(const char* text) {
    char line[512];
    // On a terminal each line clears what the table left on it.
    const int n = std::snprintf(line, sizeof line, terminal_ ? "%s\x1b[K\n" : "%s\n", text);
    if (n > 0) Write(line, static_cast<std::size_t>(n) < sizeof line ? static_cast<std::size_t>(n) : sizeof line - 1);
}

void StationDisplay::RewindTable() {
    if (!terminal_ || tableLines_ == 0) return;
    char up[32];
    const int n = std::snprintf(up, sizeof up, "\r\x1b[%dA", tableLines_);
    if (n > 0) Write(up, static_cast<std::size_t>(n));
    tableLines_ = 0;
}

void StationDisplay::FormatRow(const StationUnit& unit, const UnitView& view, char* text, std::size_t size) {
    char product[48];
    ProductText(view.product, view.brand, product, sizeof product);
    char image[96];
    const bool sending = view.kind >= 0 && !view.ended && view.status == RunStatus::Loading;
    char done[8] = "";
    if (sending) {
        std::snprintf(image, sizeof image, "%s %s", ImageKindName(static_cast<ImageKind>(view.kind)), view.image);
        std::snprintf(done, sizeof done, "%3d%%", view.percent);
    } else {
        std::snprintf(image, sizeof image, "%s", view.statusSeen ? StatusWords(view.status) : "starting");
    }
    std::snprintf(text, size, "%-16s %-19s %-35s %4s", unit.Name().c_str(), product, image, done);
}

void StationDisplay::FormatEnd(const StationUnit& unit, char* text, std::size_t size) { unit.FormatEnd(text, size); }

void StationDisplay::FormatSummaryRow(const StationUnit& unit, char* text, std::size_t size) {
    const RunOutcome& outcome = unit.Outcome();
    char product[48];
    ProductText(unit.Product(), unit.Brand(), product, sizeof product);
    std::snprintf(text, size, "%-16s %-31s %-19s %-37s %4d  %6.1f s", unit.Name().c_str(), unit.Device().c_str(),
                  product, OutcomeWords(outcome, UnitStoppedWords), outcome.exitStatus, unit.Seconds());
}

void StationDisplay::Update(const StationUnits& units) {
    char text[StationUnit::LineSize];
    bool rewound = false;
    for (const auto& unit : units) {
        while (unit->TakeLine(text, sizeof text)) {
            if (!rewound) RewindTable();
            rewound = true;
            Line(text);
        }
    }
    if (!terminal_) return;
    RewindTable();
    Line(TableHead);
    for (const auto& unit : units) {
        char row[256];
        FormatRow(*unit, unit->View(), row, sizeof row);
        Line(row);
    }
    tableLines_ = static_cast<int>(units.size()) + 1;
}

void StationDisplay::UnitEnded(const StationUnit& unit) {
    char text[512];
    FormatEnd(unit, text, sizeof text);
    RewindTable();
    Line(text);
}

void StationDisplay::Summary(const StationUnits& units, int exitStatus) {
    RewindTable();
    int passed = 0;
    for (const auto& unit : units)
        if (unit->Outcome().exitStatus == 0) ++passed;
    Line(SummaryHead);
    char text[512];
    for (const auto& unit : units) {
        FormatSummaryRow(*unit, text, sizeof text);
        Line(text);
    }
    std::snprintf(text, sizeof text, "comflash: station of %zu units: %d passed, %zu did not, exit %d", units.size(),
                  passed, units.size() - static_cast<std::size_t>(passed), exitStatus);
    Line(text);
}
