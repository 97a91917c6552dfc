#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "station/station_unit.h"
#include "station/terminal_board.h"

using StationUnits = std::vector<std::unique_ptr<StationUnit>>;

// What the operator of a station sees on standard error. Piped: each unit's
// lines as they come (each image's start, every 10 %, its end). On a
// terminal: the same lines but the progress ones above a table of every
// unit (port, product, image, percent), redrawn in place and fitted to the
// terminal's width. At the end, a summary table (port, device, product,
// result, exit status, duration), fitted too on a terminal.
// Main thread only; a unit's own thread never writes here.
class StationDisplay {
public:
    explicit StationDisplay(bool terminal) : terminal_(terminal), board_(terminal) {}

    // A station with more targets than run at once: the terminal's table
    // shows the running units and these counts instead of every unit.
    struct Counts {
        std::size_t waiting = 0;
        int skipped = 0;
    };
    void ShowCounts(const Counts* counts) { counts_ = counts; }

    // Every line the units have queued, then the table.
    void Update(const StationUnits& units);
    // A unit's end, once its outcome is collected.
    void UnitEnded(const StationUnit& unit);
    void Summary(const StationUnits& units, int exitStatus);
    // After a stop's summary: how many units never got their turn.
    void NotStarted(std::size_t count);
    // After the summary: how many targets were left out as passed before.
    void Skipped(int count);

    // The texts without line ends, in at most `usable` columns (0: whole,
    // as piped). `nameColumns`: the widest unit name (the port column
    // widens up to 40 for it).
    static std::string FormatHead(std::size_t usable, std::size_t nameColumns);
    static std::string FormatRow(const std::string& name, const UnitView& view, std::size_t usable,
                                 std::size_t nameColumns);
    struct SummaryCells {
        std::string name, device;
        std::uint8_t product = 0xFF, brand = 0xFF;
        std::string result;
        int exitStatus = 0;
        double seconds = 0;
    };
    // The widest name, device and result of a summary: on a terminal their
    // columns widen for them (up to 40, 60 and 60), 0 for the usual widths.
    struct SummaryWidths {
        std::size_t name = 0, device = 0, result = 0;
    };
    static std::string FormatSummaryHead(std::size_t usable, const SummaryWidths& widest);
    static std::string FormatSummaryRow(const SummaryCells& cells, std::size_t usable, const SummaryWidths& widest);
    static std::string FormatCounts(std::size_t waiting, int passed, int failed, int skipped);

private:
    // A unit's line; piped with Counts, after the time it is written (UTC).
    void EventLine(const std::string& text);
    static SummaryCells CellsOf(const StationUnit& unit);

    bool terminal_;
    const Counts* counts_ = nullptr;
    TerminalBoard board_;
};
