#include "station/terminal_board.h"

#include <cstdio>

#include "platform/console.h"

namespace {

bool Continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The byte at which the text's `columns`-th character ends.
std::size_t BytesOf(const std::string& text, std::size_t columns) {
    std::size_t at = 0;
    for (std::size_t seen = 0; at < text.size() && seen < columns; ++seen) {
        ++at;
        while (at < text.size() && Continuation(text[at])) ++at;
    }
    return at;
}

void Pad(std::string& out, std::size_t blanks) { out.append(blanks, ' '); }

}  // namespace

std::size_t TextColumns(const std::string& text) {
    std::size_t columns = 0;
    for (char c : text)
        if (!Continuation(c)) ++columns;
    return columns;
}

std::string FitText(const std::string& text, std::size_t columns) {
    if (TextColumns(text) <= columns) return text;
    if (columns == 0) return std::string();
    return text.substr(0, BytesOf(text, columns - 1)) + "~";
}

std::string FitMiddle(const std::string& text, std::size_t columns) {
    const std::size_t whole = TextColumns(text);
    if (whole <= columns) return text;
    if (columns < 5) return FitText(text, columns);
    const std::size_t tail = (columns - 1) / 2;
    const std::size_t head = columns - 1 - tail;
    return text.substr(0, BytesOf(text, head)) + "~" + text.substr(BytesOf(text, whole - tail));
}

std::vector<std::string> WrapText(const std::string& text, std::size_t columns) {
    std::vector<std::string> lines;
    if (columns == 0 || TextColumns(text) <= columns) {
        lines.push_back(text);
        return lines;
    }
    const std::string indent = columns > 4 ? "  " : "";
    std::string rest = text;
    bool first = true;
    while (true) {
        const std::size_t room = first ? columns : columns - indent.size();
        if (TextColumns(rest) <= room) {
            lines.push_back(first ? rest : indent + rest);
            break;
        }
        std::size_t cut = BytesOf(rest, room);
        // At the last blank that leaves something on this line; a word too long is cut.
        const std::size_t blank = rest.rfind(' ', cut);
        if (blank != std::string::npos && blank > 0) cut = blank;
        std::string piece = rest.substr(0, cut);
        while (!piece.empty() && piece.back() == ' ') piece.pop_back();
        lines.push_back(first ? piece : indent + piece);
        std::size_t next = cut;
        while (next < rest.size() && rest[next] == ' ') ++next;
        rest.erase(0, next);
        first = false;
        if (rest.empty()) break;
    }
    return lines;
}

std::size_t ScreenRows(std::size_t columns, std::size_t width) {
    if (width == 0 || columns <= width) return 1;
    return (columns + width - 1) / width;
}

std::size_t RowColumns(const std::vector<BoardColumn>& columns, const std::vector<std::size_t>& widths) {
    std::size_t total = 0;
    bool first = true;
    for (std::size_t i = 0; i < columns.size() && i < widths.size(); ++i) {
        if (widths[i] == 0) continue;
        total += widths[i] + (first ? 0 : columns[i].gap);
        first = false;
    }
    return total;
}

std::vector<std::size_t> FitColumns(const std::vector<BoardColumn>& columns, std::size_t usable) {
    std::vector<bool> shown(columns.size(), true);
    std::vector<std::size_t> widths(columns.size());
    while (true) {
        for (std::size_t i = 0; i < columns.size(); ++i) widths[i] = shown[i] ? columns[i].natural : 0;
        if (usable == 0) return widths;
        // Those that may be left out give first, highest drop first.
        int highest = 0;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (shown[i] && columns[i].drop > highest) highest = columns[i].drop;
        for (int drop = highest; drop > 0; --drop) {
            for (std::size_t i = 0; i < columns.size(); ++i) {
                const std::size_t total = RowColumns(columns, widths);
                if (total <= usable) return widths;
                if (!shown[i] || columns[i].drop != drop || widths[i] <= columns[i].minimum) continue;
                const std::size_t give = widths[i] - columns[i].minimum;
                widths[i] -= give < total - usable ? give : total - usable;
            }
        }
        if (RowColumns(columns, widths) <= usable) return widths;
        if (highest == 0) break;
        for (std::size_t i = 0; i < columns.size(); ++i)
            if (shown[i] && columns[i].drop == highest) {
                shown[i] = false;
                break;
            }
    }
    // Only those always shown are left: they give, first to last.
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const std::size_t total = RowColumns(columns, widths);
        if (total <= usable) break;
        if (widths[i] <= columns[i].minimum) continue;
        const std::size_t give = widths[i] - columns[i].minimum;
        widths[i] -= give < total - usable ? give : total - usable;
    }
    return widths;
}

std::string FormatCells(const std::vector<std::string>& cells, const std::vector<BoardColumn>& columns,
                        const std::vector<std::size_t>& widths, bool cut) {
    std::string row;
    bool first = true;
    for (std::size_t i = 0; i < columns.size() && i < widths.size(); ++i) {
        if (widths[i] == 0) continue;
        if (!first) Pad(row, columns[i].gap);
        first = false;
        const std::string& whole = i < cells.size() ? cells[i] : std::string();
        const std::string cell =
            !cut ? whole : (columns[i].middle ? FitMiddle(whole, widths[i]) : FitText(whole, widths[i]));
        const std::size_t used = TextColumns(cell);
        const std::size_t blanks = used < widths[i] ? widths[i] - used : 0;
        if (columns[i].right) Pad(row, blanks);
        row += cell;
        if (!columns[i].right) Pad(row, blanks);
    }
    return row;
}

std::string FormatHeads(const std::vector<BoardColumn>& columns, const std::vector<std::size_t>& widths) {
    std::vector<std::string> heads;
    for (const BoardColumn& column : columns) heads.push_back(column.head);
    return FormatCells(heads, columns, widths, true);
}

// --- TerminalBoard ---

std::size_t TerminalBoard::Usable() const {
    if (!terminal_) return 0;
    const int width = platform::StandardErrorColumns();
    const std::size_t columns = width > 0 ? static_cast<std::size_t>(width) : 80;
    return columns > 1 ? columns - 1 : 1;
}

void TerminalBoard::Write(const std::string& text) { platform::WriteStandardError(text.data(), text.size()); }

void TerminalBoard::Rewind(std::string& out) {
    if (rows_ == 0) return;
    char up[32];
    std::snprintf(up, sizeof up, "\r\x1b[%dA", static_cast<int>(rows_));
    out += up;
    rows_ = 0;
}

void TerminalBoard::Line(const std::string& text) {
    if (!terminal_) {
        Write(text + "\n");
        return;
    }
    std::string out;
    Rewind(out);
    // Each line clears what the board left on its row.
    for (const std::string& line : WrapText(text, Usable())) out += line + "\x1b[K\n";
    Write(out);
}

void TerminalBoard::Draw(const std::vector<std::string>& rows) {
    if (!terminal_) return;
    const std::size_t usable = Usable();
    // One row stays for the cursor below the board.
    const int height = platform::StandardErrorRows();
    const std::size_t room = height > 2 ? static_cast<std::size_t>(height) - 1 : 0;
    const std::size_t shown = room > 0 && rows.size() > room ? room - 1 : rows.size();
    std::string out;
    Rewind(out);
    for (std::size_t i = 0; i <= shown && i < rows.size(); ++i) {
        const std::string fitted =
            FitText(i < shown ? rows[i] : "... " + std::to_string(rows.size() - shown) + " more", usable);
        out += fitted + "\x1b[K\n";
        rows_ += ScreenRows(TextColumns(fitted), usable + 1);
    }
    // A board shorter than the last leaves nothing of it below.
    out += "\x1b[J";
    Write(out);
}

void TerminalBoard::Clear() {
    if (!terminal_) return;
    std::string out;
    Rewind(out);
    if (out.empty()) return;
    out += "\x1b[J";
    Write(out);
}
