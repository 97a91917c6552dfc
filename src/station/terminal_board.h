#pragma once
#include <cstddef>
#include <string>
#include <vector>

// Text in a terminal's columns. A character is a column (a UTF-8 sequence
// counts once); names and messages here are ASCII but a device path may not be.
std::size_t TextColumns(const std::string& text);
// `text` in at most `columns` columns: a longer one keeps its start and ends in '~'.
std::string FitText(const std::string& text, std::size_t columns);
// The same, cut in its middle: a name's start and end both tell units apart
// (by-path names differ at their ends). "rack3-sh~adapter".
std::string FitMiddle(const std::string& text, std::size_t columns);
// `text` as lines of at most `columns` columns, broken at blanks where it
// can, every line after the first indented by two; `columns` 0: whole.
std::vector<std::string> WrapText(const std::string& text, std::size_t columns);
// The screen rows a line of `columns` columns takes on a terminal `width`
// wide: it wraps there. At least 1; `width` 0: 1.
std::size_t ScreenRows(std::size_t columns, std::size_t width);

// A column of a board or a table.
struct BoardColumn {
    const char* head;
    std::size_t natural;  // its width when there is room
    std::size_t minimum;  // the least it is cut to
    // 0: always shown; the others, highest first, are left out when cutting
    // every column to its minimum is not enough.
    int drop = 0;
    bool right = false;   // numbers: aligned right
    std::size_t gap = 1;  // blanks before it (none before the first shown)
    bool middle = false;  // names: cut in the middle
};

// Each column's width (0: left out) for rows of at most `usable` columns.
// Natural widths when they fit; else the columns that may be left out give
// first (highest drop first) down to their minimum, then are left out one by
// one, then the others give, first to last. `usable` 0: natural widths.
std::vector<std::size_t> FitColumns(const std::vector<BoardColumn>& columns, std::size_t usable);
// The columns' total width, gaps included, with `widths`.
std::size_t RowColumns(const std::vector<BoardColumn>& columns, const std::vector<std::size_t>& widths);
// One row: each shown cell padded to its width; cut with '~' when `cut`,
// else whole (a piped table keeps every character).
std::string FormatCells(const std::vector<std::string>& cells, const std::vector<BoardColumn>& columns,
                        const std::vector<std::size_t>& widths, bool cut);
// The columns' heads as a row.
std::string FormatHeads(const std::vector<BoardColumn>& columns, const std::vector<std::size_t>& widths);

// Standard error as the operator sees it: lines that stay (events, a
// summary) and, on a terminal, a board under them drawn again in place.
// On a terminal nothing written is wider than it: a line that stays is
// wrapped, a board row cut, both to one column less than the terminal's
// width (a line filling the last column wraps early on some terminals).
// Drawing again goes back up by the screen rows the board took, so the
// scrollback never grows while it is redrawn. Main thread only.
class TerminalBoard {
public:
    explicit TerminalBoard(bool terminal) : terminal_(terminal) {}

    bool Terminal() const { return terminal_; }
    // The columns a line may take now: 0 when piped (no bound); on a
    // terminal whose width is not known, as on one 80 wide.
    std::size_t Usable() const;
    // A line that stays, written where the board was; the next Draw puts
    // the board under it.
    void Line(const std::string& text);
    // Terminal only: the board's rows in place of the last ones. A board
    // taller than the terminal could not be gone back over: it keeps its
    // first rows and says how many more there are.
    void Draw(const std::vector<std::string>& rows);
    // Terminal only: the board taken away, the cursor where it began.
    void Clear();

private:
    // Back to the board's first row (into `out`).
    void Rewind(std::string& out);
    void Write(const std::string& text);

    bool terminal_;
    std::size_t rows_ = 0;  // screen rows the board now on the terminal takes
};
