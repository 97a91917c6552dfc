// The station's table and the fixture's board through the shipped program,
// its standard error a pseudo-terminal 40, 80 or 200 columns wide against
// simulators. What it writes is played on a model of that terminal (its
// scrollback included): no row ever wraps, and the board drawn again and
// again leaves no copy of itself behind and eats none of the lines above it.
// Piped, each event is one timestamped line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "catalogue/firmware_catalogue.h"
#include "faults/fault_support.h"

namespace faults {
namespace {

constexpr int kRunLimitMs = 240000;  // only a hung program reaches it
constexpr int kSettleMs = 3000;
constexpr unsigned short kRows = 50;
// A slot or unit name wider than the usual port column, as by-path names are.
const std::string LongName = "rack3-shelf2-position-17-usb-adapter";

// A pseudo-terminal of `columns`, its output gathered by a thread of its own
// so the program never waits on it.
class Terminal {
public:
    Terminal(unsigned short columns, unsigned short rows) {
        winsize size{};
        size.ws_row = rows;
        size.ws_col = columns;
        if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0) return;
        // Only the program gets it, as its standard error; no simulator inherits it.
        fcntl(master_, F_SETFD, FD_CLOEXEC);
        fcntl(slave_, F_SETFD, FD_CLOEXEC);
        reader_ = std::thread([this] { Read(); });
    }
    ~Terminal() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
        CloseSlave();
        if (master_ >= 0) close(master_);
    }
    int Slave() const { return slave_; }
    void CloseSlave() {
        if (slave_ >= 0) close(slave_);
        slave_ = -1;
    }
    // What came from `from` on.
    std::string Output(std::size_t from) {
        std::lock_guard<std::mutex> hold(lock_);
        return from < output_.size() ? output_.substr(from) : std::string();
    }
    // Once the program has ended: the rest of what it wrote.
    void Drain() {
        stop_ = true;
        if (reader_.joinable()) reader_.join();
    }

private:
    void Read() {
        char buffer[4096];
        // After the stop, on until nothing more is there.
        while (true) {
            pollfd entry{master_, POLLIN, 0};
            const int ready = poll(&entry, 1, 100);
            if (ready == 0) {
                if (stop_) return;
                continue;
            }
            if (ready < 0 && errno == EINTR) continue;
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (n <= 0) return;  // EIO: no one holds the terminal any more
            std::lock_guard<std::mutex> hold(lock_);
            output_.append(buffer, static_cast<std::size_t>(n));
        }
    }

    int master_ = -1;
    int slave_ = -1;
    std::atomic<bool> stop_{false};
    std::thread reader_;
    std::mutex lock_;
    std::string output_;
};

// A terminal `width` columns wide, `height` rows high, with its scrollback: what it
// shows after text, \r, \n, ESC[nA (up, no higher than the screen's top),
// ESC[K and ESC[J. Anything else fails the test.
class Screen {
public:
    Screen(std::size_t width, std::size_t height) : width_(width), height_(height), rows_(1) {}

    void Apply(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const char c = bytes[i];
            if (c == '\x1b') {
                i = Sequence(bytes, i);
            } else if (c == '\r') {
                column_ = 0;
            } else if (c == '\n') {
                Down();
            } else if (static_cast<unsigned char>(c) < 0x20) {
                ADD_FAILURE() << "control character " << static_cast<int>(c);
            } else {
                // One past the last column: the terminal wraps.
                if (column_ == width_) {
                    ++wraps_;
                    Down();
                    column_ = 0;
                }
                std::string& row = rows_[row_];
                if (row.size() < column_) row.resize(column_, ' ');
                if (row.size() == column_) row += c;
                else row[column_] = c;
                ++column_;
                if (column_ > widest_) widest_ = column_;
            }
        }
    }
    std::size_t Wraps() const { return wraps_; }
    std::size_t Rewinds() const { return rewinds_; }
    std::size_t Widest() const { return widest_; }
    // Scrollback and screen, blank rows at the end left out.
    std::vector<std::string> Rows() const {
        std::vector<std::string> rows = rows_;
        while (!rows.empty() && rows.back().find_first_not_of(' ') == std::string::npos) rows.pop_back();
        return rows;
    }

private:
    std::size_t Top() const { return rows_.size() > height_ ? rows_.size() - height_ : 0; }
    void Down() {
        ++row_;
        if (row_ == rows_.size()) rows_.emplace_back();
    }
    std::size_t Sequence(const std::string& bytes, std::size_t at) {
        if (at + 1 >= bytes.size() || bytes[at + 1] != '[') {
            ADD_FAILURE() << "escape without [";
            return at;
        }
        std::size_t end = at + 2;
        std::size_t count = 0;
        bool number = false;
        while (end < bytes.size() && bytes[end] >= '0' && bytes[end] <= '9') {
            count = count * 10 + static_cast<std::size_t>(bytes[end] - '0');
            number = true;
            ++end;
        }
        if (end >= bytes.size()) {
            ADD_FAILURE() << "escape cut short";
            return end;
        }
        switch (bytes[end]) {
        case 'A': {
            ++rewinds_;
            const std::size_t up = number ? count : 1;
            row_ = row_ - Top() < up ? Top() : row_ - up;
            break;
        }
        case 'K':
            if (rows_[row_].size() > column_) rows_[row_].resize(column_);
            break;
        case 'J':
            if (rows_[row_].size() > column_) rows_[row_].resize(column_);
            for (std::size_t r = row_ + 1; r < rows_.size(); ++r) rows_[r].clear();
            break;
        default: ADD_FAILURE() << "escape sequence ending in " << bytes[end];
        }
        return end;
    }

    std::size_t width_;
    std::size_t height_;
    std::vector<std::string> rows_;
    std::size_t row_ = 0;
    std::size_t column_ = 0;
    std::size_t wraps_ = 0;
    std::size_t widest_ = 0;
    std::size_t rewinds_ = 0;
};

// The rows as lines: a wrapped line's rows (those after the first indented)
// joined, blanks dropped, so a line is found whatever width wrapped it.
std::vector<std::string> Squeezed(const std::vector<std::string>& rows) {
    std::vector<std::string> lines;
    for (const std::string& row : rows) {
        std::string squeezed;
        for (char c : row)
            if (c != ' ') squeezed += c;
        if (row.rfind("  ", 0) == 0 && !lines.empty()) lines.back() += squeezed;
        else lines.push_back(squeezed);
    }
    return lines;
}

std::size_t CountHolding(const std::vector<std::string>& lines, const std::string& text) {
    std::string squeezed;
    for (char c : text)
        if (c != ' ') squeezed += c;
    std::size_t count = 0;
    for (const std::string& line : lines)
        if (line.find(squeezed) != std::string::npos) ++count;
    return count;
}

void ExpectFits(const Screen& screen, std::size_t width) {
    EXPECT_EQ(screen.Wraps(), 0u);
    // A column stays free: some terminals wrap a line that fills the last.
    EXPECT_LE(screen.Widest(), width - 1);
    const auto rows = screen.Rows();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_NE(rows[i].find_first_not_of(' '), std::string::npos) << "blank row " << i << " of " << rows.size();
}

std::string Shown(const Screen& screen) {
    std::string text;
    for (const auto& row : screen.Rows()) text += row + "\n";
    return text;
}

struct Bench {
    ScratchDirectory images;  // the program's current directory
    ScratchDirectory links;   // a long name leading to a simulator's pty
    std::vector<std::unique_ptr<ScratchDirectory>> reports;
    std::vector<std::unique_ptr<SimSession>> sims;
    ChildProcess program;

    std::string PlaceImage(std::size_t blocks) {
        const auto bytes = MakeImage(blocks * 128, 3);
        const std::string expected = images / "expected.bin";
        EXPECT_TRUE(WriteFile(expected, bytes));
        for (const auto& name : AppImageNames(3)) EXPECT_TRUE(WriteFile(images / name, bytes));
        return expected;
    }
    SimSession& Sim(const std::string& expected, const std::vector<std::string>& extra = {}) {
        reports.push_back(std::make_unique<ScratchDirectory>());
        sims.push_back(std::make_unique<SimSession>());
        std::vector<std::string> args = {"--baud", "115200", "--expect", "app=" + expected};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_TRUE(sims.back()->Start(COMFLASH_SIM_PATH, args, *reports.back()));
        return *sims.back();
    }
    // `name` in the links folder leads to the simulator's pty (made or re-pointed).
    std::string Link(const std::string& name, const SimSession& sim) {
        const std::string link = links / name;
        const std::string fresh = link + ".new";
        EXPECT_EQ(::symlink(sim.Pty().c_str(), fresh.c_str()), 0);
        EXPECT_EQ(::rename(fresh.c_str(), link.c_str()), 0);
        return link;
    }
    void Start(const std::vector<std::string>& args, int standardError, const std::string& columns) {
        program.StandardError = standardError;
        program.CaptureErrors = standardError < 0;
        ASSERT_TRUE(program.Start(COMFLASH_BINARY, args, images.Path(),
                                  {"DISPLAY=", "WAYLAND_DISPLAY=", "COMFLASH_COLUMNS=" + columns},
                                  standardError < 0));
    }
};

// Plays what the terminal got on the screen until `done` holds for it.
bool PlayUntil(Terminal& terminal, Screen& screen, std::size_t& played, const std::function<bool()>& done) {
    for (int waited = 0; waited < kRunLimitMs; waited += 50) {
        const std::string fresh = terminal.Output(played);
        played += fresh.size();
        screen.Apply(fresh);
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

struct Width {
    unsigned short terminal;  // the pty's columns
    std::size_t columns;      // the width the program should keep to
    const char* setting;      // COMFLASH_COLUMNS, "" for none
    int jobs;                 // 0: as many as units (the table); 1: the board with counts
    unsigned short rows = kRows;
};

void PrintTo(const Width& width, std::ostream* out) {
    *out << width.columns << " columns on a terminal of " << width.terminal << "x" << width.rows << ", jobs "
         << width.jobs;
}

std::string Name(const ::testing::TestParamInfo<Width>& info) {
    return std::to_string(info.param.columns) + "Columns" + (*info.param.setting ? "Set" : "") +
           (info.param.jobs ? "Jobs" + std::to_string(info.param.jobs) : "") +
           (info.param.rows != kRows ? std::to_string(info.param.rows) + "Rows" : "");
}

class StationBoard : public ::testing::TestWithParam<Width> {};

// Two units, one under a long name: the table is drawn at every percent,
// then the summary takes its place.
TEST_P(StationBoard, FitsAndLeavesNoCopyBehind) {
    const Width width = GetParam();
    Bench setup;
    const std::string expected = setup.PlaceImage(128);
    SimSession& named = setup.Sim(expected);
    SimSession& plain = setup.Sim(expected);
    const std::string plainName = "pts" + plain.Pty().substr(plain.Pty().rfind('/') + 1);
    std::vector<std::string> args = {"/F", "--port=" + setup.Link(LongName, named), "--port=" + plain.Pty()};
    if (width.jobs > 0) args.push_back("--jobs=" + std::to_string(width.jobs));
    Terminal terminal(width.terminal, width.rows);
    setup.Start(args, terminal.Slave(), width.setting);
    terminal.CloseSlave();
    ASSERT_TRUE(setup.program.WaitExit(kRunLimitMs)) << "comflash hung";
    EXPECT_EQ(setup.program.ExitStatus(), 0);
    terminal.Drain();
    Screen screen(width.columns, width.rows);
    screen.Apply(terminal.Output(0));
    SCOPED_TRACE(Shown(screen));

    ExpectFits(screen, width.columns);
    // The table was drawn again over and over (it follows every percent).
    EXPECT_GE(screen.Rewinds(), 20u);
    const auto rows = screen.Rows();
    for (const auto& row : rows) {
        // Nothing of the table is left: the summary took its rows.
        EXPECT_FALSE(row.rfind("PORT", 0) == 0 && row.size() >= 4 && row.substr(row.size() - 4) == "DONE") << row;
        EXPECT_NE(row.rfind("waiting ", 0), 0u) << row;
        EXPECT_NE(row.rfind("... ", 0), 0u) << row;
    }
    const auto lines = Squeezed(rows);
    for (const std::string& name : {LongName, plainName}) {
        SCOPED_TRACE(name);
        // Said before the transfer: the table drawn during it ate none of it.
        EXPECT_EQ(CountHolding(lines, "comflash: " + name + ": subsystem image"), 1u);
        EXPECT_EQ(CountHolding(lines, "comflash: " + name + ": update complete, exit 0"), 1u);
    }
    EXPECT_EQ(CountHolding(lines, "comflash: station of 2 units: 2 passed, 0 did not, exit 0"), 1u);
    std::size_t summaryHeads = 0;
    for (const auto& row : rows)
        if (row.rfind("PORT ", 0) == 0 && row.find(" RESULT ") != std::string::npos) ++summaryHeads;
    EXPECT_EQ(summaryHeads, 1u);
    for (const auto& sim : setup.sims) sim->Finish(kSettleMs);
}

INSTANTIATE_TEST_SUITE_P(Widths, StationBoard,
                         ::testing::Values(Width{40, 40, "", 0}, Width{80, 80, "", 0}, Width{200, 200, "", 0},
                                           Width{40, 40, "", 1}, Width{80, 80, "", 1}, Width{200, 200, "", 1},
                                           Width{200, 40, "40", 0},
                                           // Taller than the terminal, the table keeps to its rows.
                                           Width{80, 80, "", 0, 3}),
                         Name);

class FixtureBoard : public ::testing::TestWithParam<Width> {};

// The rows of the board now on the screen, its head first; none when there is none.
std::vector<std::string> BoardOf(const std::vector<std::string>& rows, std::size_t& heads) {
    heads = 0;
    std::size_t at = rows.size();
    for (std::size_t i = 0; i < rows.size(); ++i)
        if (rows[i].rfind("SLOT ", 0) == 0) {
            ++heads;
            at = i;
        }
    return std::vector<std::string>(rows.begin() + static_cast<long>(at), rows.end());
}

// Two slots, a unit on the one with a long name: its row goes from
// waiting through the percent to passed, then back to waiting when the
// unit is taken away; the events stay above the board, the board stays one.
TEST_P(FixtureBoard, SlotRowsFollowTheUnitInPlace) {
    const Width width = GetParam();
    Bench setup;
    const std::string expected = setup.PlaceImage(128);
    const std::string slotB = setup.links / "slotB";
    const std::string slotA = setup.links / LongName;
    Terminal terminal(width.terminal, width.rows);
    setup.Start({"/F", "--watch", "--port=" + slotA, "--port=" + slotB}, terminal.Slave(), width.setting);
    terminal.CloseSlave();
    Screen screen(width.columns, width.rows);
    std::size_t played = 0;
    std::size_t heads = 0;
    std::vector<std::string> board;
    auto rowSays = [&](const std::string& text) {
        return [&, text] {
            board = BoardOf(screen.Rows(), heads);
            return board.size() == 3 && board[1].find(text) != std::string::npos;
        };
    };
    ASSERT_TRUE(PlayUntil(terminal, screen, played, rowSays("waiting"))) << Shown(screen);
    // Back after its reboot and answering: the slot says "passed - remove unit" until it is taken away.
    SimSession& unit = setup.Sim(expected, {"--boot-again", "500"});
    setup.Link(LongName, unit);
    ASSERT_TRUE(PlayUntil(terminal, screen, played, rowSays("passed - remove unit"))) << Shown(screen);
    {
        SCOPED_TRACE(Shown(screen));
        ExpectFits(screen, width.columns);
        // One board, the last rows, with the slots in --port order.
        EXPECT_EQ(heads, 1u);
        EXPECT_NE(board[1].find("    1    0"), std::string::npos) << board[1];
        EXPECT_EQ(board[2].rfind("slotB ", 0), 0u) << board[2];
        EXPECT_NE(board[2].find("waiting"), std::string::npos) << board[2];
        std::vector<std::string> events = screen.Rows();
        events.resize(events.size() - board.size());
        const auto lines = Squeezed(events);
        EXPECT_EQ(CountHolding(lines, LongName + ": unit found (run 1)"), 1u);
        EXPECT_EQ(CountHolding(lines, LongName + ": update complete, exit 0"), 1u);
        EXPECT_EQ(CountHolding(lines, LongName + ": passed - remove unit"), 1u);
        EXPECT_EQ(CountHolding(lines, "slotB: waiting"), 1u);
        // Each event line after its time.
        const std::regex stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ.*");
        for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, stamped)) << line;
    }
    ::unlink(slotA.c_str());
    unit.Finish(kSettleMs);
    ASSERT_TRUE(PlayUntil(terminal, screen, played, rowSays("waiting"))) << Shown(screen);
    setup.program.Signal(SIGTERM);
    ASSERT_TRUE(setup.program.WaitExit(kRunLimitMs)) << "comflash hung";
    EXPECT_EQ(setup.program.ExitStatus(), 0);
    terminal.Drain();
    screen.Apply(terminal.Output(played));
    SCOPED_TRACE(Shown(screen));
    ExpectFits(screen, width.columns);
    // The summary in the board's place.
    BoardOf(screen.Rows(), heads);
    EXPECT_EQ(heads, 0u);
    const auto lines = Squeezed(screen.Rows());
    EXPECT_EQ(CountHolding(lines, "Fixture summary (slot, passed, failed):"), 1u);
    EXPECT_EQ(CountHolding(lines, "Exit status: 0"), 1u);
    EXPECT_EQ(CountHolding(lines, LongName + ": waiting"), 2u);
}

INSTANTIATE_TEST_SUITE_P(Widths, FixtureBoard,
                         ::testing::Values(Width{40, 40, "", 0}, Width{80, 80, "", 0}, Width{200, 200, "", 0}),
                         Name);

// Piped, nothing but lines: each event of a fixture, and of a station with
// more targets than jobs, is one line after its UTC time.
TEST(PipedBoard, EachEventIsOneTimestampedLine) {
    const std::regex stamped("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\dZ [^ ]+: [^\\x1b]*$");
    {
        SCOPED_TRACE("station");
        Bench setup;
        const std::string expected = setup.PlaceImage(64);
        SimSession& first = setup.Sim(expected);
        SimSession& second = setup.Sim(expected);
        setup.Start({"/F", "--jobs=1", "--port=" + first.Pty(), "--port=" + second.Pty()}, -1, "");
        ASSERT_TRUE(setup.program.WaitExit(kRunLimitMs)) << "comflash hung";
        EXPECT_EQ(setup.program.ExitStatus(), 0);
        const std::string said = setup.program.RestOfOutput();
        std::size_t ends = 0;
        for (std::size_t at = 0; at < said.size() && said.compare(at, 5, "PORT ") != 0;) {
            const std::size_t end = said.find('\n', at);
            ASSERT_NE(end, std::string::npos) << said;
            const std::string line = said.substr(at, end - at);
            EXPECT_TRUE(std::regex_match(line, stamped)) << line;
            if (line.find(": update complete, exit 0") != std::string::npos) ++ends;
            at = end + 1;
        }
        EXPECT_EQ(ends, 2u) << said;
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
    }
    {
        SCOPED_TRACE("fixture");
        Bench setup;
        const std::string expected = setup.PlaceImage(64);
        const std::string slot = setup.links / "slotA";
        setup.Start({"/F", "--watch", "--port=" + slot}, -1, "");
        std::string said;
        std::string line;
        auto waitFor = [&](const std::string& text) {
            while (setup.program.ReadLine(line, kRunLimitMs)) {
                said += line + "\n";
                EXPECT_TRUE(std::regex_match(line, stamped)) << line;
                if (line.find(text) != std::string::npos) return true;
            }
            return false;
        };
        ASSERT_TRUE(waitFor("slotA: waiting"));
        SimSession& unit = setup.Sim(expected);
        setup.Link("slotA", unit);
        ASSERT_TRUE(waitFor("slotA: passed - remove unit")) << said;
        setup.program.Signal(SIGTERM);
        ASSERT_TRUE(setup.program.WaitExit(kRunLimitMs)) << "comflash hung";
        said += setup.program.RestOfOutput();
        EXPECT_EQ(said.find('\x1b'), std::string::npos) << said;
        EXPECT_NE(said.find("\nFixture summary (slot, passed, failed):\n  slotA  1  0\nExit status: 0\n"),
                  std::string::npos)
            << said;
        unit.Finish(kSettleMs);
    }
}

}  // namespace
}  // namespace faults
