#pragma once
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "station/station_unit.h"

using StationUnits = std::vector<std::unique_ptr<StationUnit>>;

// What the operator of a station sees on standard error. Piped: each unit's
// lines as they come (each image's start, every 10 %, its end). On a
// terminal: the same lines but the progress ones above a table of every
// unit (port, product, image, percent), redrawn in place. At the end, a
// summary table (port, device, product, result, exit status, duration).
// Main thread only; a unit's own thread never writes here.
class StationDisplay {
public:
    explicit StationDisplay(bool terminal) : terminal_(terminal) {}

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

    // The texts, whole, without line ends (for tests).
    static std::string FormatRow(const StationUnit& unit, const UnitView& view);
    static std::string FormatEnd(const StationUnit& unit);
    static std::string FormatSummaryRow(const StationUnit& unit);
    static std::string FormatCounts(std::size_t waiting, int passed, int failed, int skipped);

private:
    // Terminal: back to the table's first line, so what follows writes over it.
    void RewindTable();
    void Line(const std::string& text);
    // A unit's line; piped with Counts, after the time it is written (UTC).
    void EventLine(const std::string& text);
    void Write(const char* text, std::size_t length);

    // Terminal, with Counts: the running units' rows and the counts line.
    void DrawBoard(const StationUnits& units);

    bool terminal_;
    const Counts* counts_ = nullptr;
    int tableLines_ = 0;  // lines of the table now on the terminal
};
