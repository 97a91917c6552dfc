// ReplyHandler in-process: byte streams into the packet queue, the bytes that
// reach a real pseudo-terminal, the run fields and what the run shows its
// host (the recording host, no window).
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_logs.h"
#include "engine_run.h"
#include "protocol/oem_table.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// What one case made the run show: the bar's positions and the percent
// field's last text ("" when it showed none).
struct Shown {
    // Copied from the recording host after a case's last step, so the list spans the whole case
    // and not a single step.
    std::vector<int> bars;
    std::string percent;
    // 0 also stands for a case that did not move the bar at all. A check that must tell the two
    // apart has to look at `bars`.
    int Bar() const { return bars.empty() ? 0 : bars.back(); }
};

// Put in the run's Sleep pointer by Fresh, so that pauses taken through it cost the tests no time.
void NoSleep(unsigned) {}

// Written after each call: everything before it on the line is what the handler sent.
const Bytes Sentinel = {0xEE, 0xEE, 0xEE, 0xEE};

// The mask keeps image bytes below 0x80, so image data cannot contain the 0xEE of the sentinel and
// end a drain too soon. Offset 1 gives 10; offset 18 gives 129, which is cut to 1.
std::uint8_t ImageByte(unsigned offset) { return static_cast<std::uint8_t>((offset * 7 + 3) & 0x7F); }

// One expected packet: a block reply for `block` (image bytes of `imageBlock`) or the repeat answer.
struct Packet {
    int block;       // number bytes in the reply; -1 = repeat answer 01
    int imageBlock;  // whose 128 bytes follow
};
// The ordinary reply: the number in the header and the image bytes belong to the same block.
Packet Block(int n) { return {n, n}; }
const Packet Repeat{-1, -1};

// One call of ReplyHandler: `input` is put in the queue before it, and `sent` is what the call
// must put on the line, in order. An empty `sent` demands that nothing at all is sent.
struct Step {
    Bytes input;
    std::vector<Packet> sent;
};

// Steps of a case share one run, so fields and queued bytes carry over from step to step; between
// cases nothing does.
struct Case {
    const char* name;
    unsigned imageLength;
    // Runs after Reset and after the trace is open, so it overrides the starting fields. May be
    // null.
    std::function<void(UpdateRun&)> setup;
    std::vector<Step> steps;
    // Runs once after the last step, with the trace already closed and read back. May be null.
    std::function<void(UpdateRun&, const Shown&, const std::string& trace)> check;
};

// The run talks to the slave end of a pseudo-terminal and the test plays the device at the master
// end. SetUp makes the terminal once per test, while Reset replaces the run for each case. The
// order within a step matters: Receive fills the queue, ReplyHandler works on it,
// DrainUntilSentinel reads the answer.
class ReplyHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The test keeps its own slave descriptor open as well. Without it the terminal would have
        // no slave end between one run closing its link and the next opening it, and on Linux
        // reads from the master then fail.
        ASSERT_EQ(openpty(&master_, &slave_, slaveName_, nullptr, nullptr), 0);
        // DrainUntilSentinel reads even when its poll has timed out; on a blocking master that
        // read would hang and the deadline would not be looked at again.
        fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
        // Has to be set before Fresh, which opens port 1.
        setenv("COMFLASH_COM1", slaveName_, 1);
        // Port discovery must never look at the machine's own serial ports.
        for (const char* name : {"COMFLASH_COM2", "COMFLASH_COM3", "COMFLASH_COM4"})
            setenv(name, "/nonexistent/comflash-test-port", 1);
        // An array and not a pointer to a literal, because mkdtemp writes the final name over the
        // XXXXXX.
        char dir[] = "/tmp/reply_handler_XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        Fresh();
    }

    // A run of its own for each case, so that what it shows is the case's alone.
    void Fresh() {
        // The link is closed while its run still exists, and the old run is destroyed before the
        // new one is built. Assigning the new run directly would construct it while the old one
        // was still alive.
        if (engine_) engine_->Run().Link.Close();
        engine_.reset();
        engine_ = std::make_unique<harness::EngineRun>();
        engine_->Run().Sleep = &NoSleep;
        ASSERT_EQ(engine_->Run().Link.Open(1, 115200), 1);
    }

    // GoogleTest calls this even when an assertion in SetUp failed, hence the checks for a run or
    // descriptors that were not made.
    void TearDown() override {
        if (engine_) engine_->Run().Link.Close();
        engine_.reset();
        if (master_ >= 0) close(master_);
        if (slave_ >= 0) close(slave_);
        // rmdir removes only an empty directory, so the trace has to go first.
        std::remove((dir_ + "/trace.txt").c_str());
        rmdir(dir_.c_str());
    }

    // Everything on the line up to the sentinel.
    Bytes DrainUntilSentinel() {
        // The sentinel takes the same link as the replies, so once it shows up at the master,
        // whatever the handler sent has arrived before it. That lets a step prove that nothing was
        // sent without waiting for a silence.
        EXPECT_EQ(engine_->Run().Link.SendBytes(static_cast<int>(Sentinel.size()), Sentinel.data()), 1);
        Bytes got;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            // Comparing the end of the received bytes is enough, as nothing follows the sentinel
            // until the next step. It may arrive split over several reads; the comparison then
            // succeeds on a later round.
            if (got.size() >= Sentinel.size() &&
                std::equal(Sentinel.begin(), Sentinel.end(), got.end() - static_cast<long>(Sentinel.size()))) {
                got.resize(got.size() - Sentinel.size());
                return got;
            }
            pollfd p{master_, POLLIN, 0};
            // Wakes at least every 100 ms, so that the 10-second deadline is noticed on a silent
            // line.
            poll(&p, 1, 100);
            std::uint8_t buffer[1024];
            // With nothing to read this returns -1, which the next line passes over.
            const ssize_t n = read(master_, buffer, sizeof buffer);
            if (n > 0) got.insert(got.end(), buffer, buffer + n);
        }
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the partial bytes are returned, for the comparison to show.
        ADD_FAILURE() << "sentinel never arrived";
        return got;
    }

    // `bytes` come in on the line and are collected into the packet queue,
    // as the DownloadThread does, behind whatever is still queued.
    void Receive(const Bytes& bytes) {
        // Bytes may be left from an earlier step, so the target is a growth of the queue and not
        // its size. For empty input the target is met at once and the loop is skipped.
        const int before = engine_->Run().Link.QueuedReplyBytes();
        if (!bytes.empty()) {
            ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (engine_->Run().Link.QueuedReplyBytes() < before + static_cast<int>(bytes.size()) &&
               std::chrono::steady_clock::now() < deadline) {
            // Bytes written to the master need not be readable at the slave at once, so a round
            // that collects nothing waits a millisecond and tries again.
            if (!engine_->Run().Link.CollectReceived()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // Exact equality, so both a timeout and surplus bytes in the queue fail the step before
        // its results can mislead.
        ASSERT_EQ(engine_->Run().Link.QueuedReplyBytes(), before + static_cast<int>(bytes.size()));
    }

    // Builds the byte stream for a step's packets. Block(5) becomes 83 12 00 05 followed by the
    // 128 image bytes from offset 640; the repeat answer is the single byte 01.
    Bytes Expected(const std::vector<Packet>& packets) const {
        Bytes out;
        for (const Packet& p : packets) {
            if (p.block < 0) {
                out.push_back(0x01);
                continue;
            }
            // 0x83 is 131, which is the number of bytes behind it: the command, two number bytes
            // with the high one first, and 128 image bytes.
            out.insert(out.end(), {0x83, engine_->Run().DataCommand, static_cast<std::uint8_t>(p.block >> 8),
                                   static_cast<std::uint8_t>(p.block & 0xFF)});
            for (int i = 0; i < BlockSize; ++i) out.push_back(ImageByte(static_cast<unsigned>(p.imageBlock * BlockSize + i)));
        }
        return out;
    }

    // Fields as they stand right after a download request for a freshly loaded image.
    void Reset(unsigned imageLength) {
        Fresh();
        UpdateRun& d = engine_->Run();
        // The whole buffer is filled, beyond the image length too, because a part block goes out
        // at full size. Block 7 of a 1000-byte image covers offsets 896 to 1023, and Expected
        // wants the pattern in the last 24 bytes as well.
        for (unsigned i = 0; i < ImageBufferSize; ++i) d.ImageBuffer[i] = ImageByte(i);
        d.ImageLength = imageLength;
        d.ImageEndReached = 0;
        d.TransferMode = Transferring;
        // With this set, the first request for block 1 is answered with block 0. Cases about other
        // behaviour clear it in their setup.
        d.RenumberPending = 1;
        d.DataCommand = 0x12;
        d.ProgressPercent = 0;
        // The value for no brand: the version reply without a brand byte has to bring it back, and
        // the Infineon case without a brand relies on it.
        d.OemId = 0xFF;
        d.Options.OemName[0] = '\0';
        d.LanguageIndex = 1;
        d.ResultCode = 0;
        // A leftover name, so that a case expecting no application image shows that the name was
        // cleared and not merely left unset.
        d.AppImageName = "previous.bin";
        d.Link.DropReceived();
        d.BlockNumber = 0;
        // Not zero, so that a check for 0 proves that the run reset the count.
        d.BlockResendCount = 7;
    }

    // Plays one case from a fresh run to its check. A failed ASSERT in here leaves this function
    // only, so the caller's loop still goes on to the next case.
    void Run(const Case& c) {
        SCOPED_TRACE(c.name);
        const std::string tracePath = dir_ + "/trace.txt";
        // Opening a trace appends to an existing file; without the removal, lines of the previous
        // case could satisfy this one's searches.
        std::remove(tracePath.c_str());
        // Must come before the trace is opened, since Reset replaces the run that owns the trace.
        Reset(c.imageLength);
        ASSERT_TRUE(engine_->Run().Trace.Open(tracePath.c_str()));
        if (c.setup) c.setup(engine_->Run());
        int stepNumber = 0;
        for (const Step& step : c.steps) {
            SCOPED_TRACE("step " + std::to_string(stepNumber++));
            Receive(step.input);
            // One call per step, however many replies are queued; what the call leaves in the
            // queue is part of what the cases test.
            engine_->Run().ReplyHandler();
            EXPECT_EQ(DrainUntilSentinel(), Expected(step.sent));
        }
        // Trace lines are buffered, so the file is complete only after the close.
        engine_->Run().Trace.Close();
        std::ifstream in(tracePath, std::ios::binary);
        std::stringstream trace;
        trace << in.rdbuf();
        Shown shown;
        shown.bars = engine_->Host().BarPositions();
        const int percent = engine_->Host().LastPercent();
        // A negative percent means that none was shown, and the text then stays empty.
        if (percent >= 0) shown.percent = std::to_string(percent) + "%";
        if (c.check) c.check(engine_->Run(), shown, trace.str());
    }

    std::unique_ptr<harness::EngineRun> engine_;
    // -1 marks a descriptor that was not opened, which TearDown must not close.
    int master_ = -1, slave_ = -1;
    char slaveName_[128] = {};
    std::string dir_;
};

// A request reads 03 13 high low: the length of what follows, the code, then the block number. An
// image of N bytes has its blocks at multiples of 128, and a request whose offset reaches N ends
// the image instead of being answered.
TEST_F(ReplyHandlerTest, BlockRequests) {
    const Case cases[] = {
        {"first request for block 0 keeps the renumbering, block 1 is answered with block 0 once",
         1024, nullptr,
         {{{0x03, 0x13, 0x00, 0x00}, {Block(0)}},
          {{0x03, 0x13, 0x00, 0x01}, {Block(0)}},
          {{0x03, 0x13, 0x00, 0x01}, {Block(1)}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // The flag survives the request for block 0 and is used up by the first request for
             // block 1, so the second request for block 1 gets the real one.
             EXPECT_EQ(d.RenumberPending, 0);
             EXPECT_EQ(d.BlockNumber, 1);
             EXPECT_EQ(d.BlockResendCount, 0);
         }},
        {"a repeated request is answered with 01, then with the block",
         12800, [](UpdateRun& d) { d.RenumberPending = 0; d.BlockNumber = 4; },
         {{{0x03, 0x13, 0x00, 0x05}, {Block(5)}},
          {{0x03, 0x13, 0x00, 0x05}, {Repeat}},
          {{0x03, 0x13, 0x00, 0x05}, {Block(5)}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // Setup puts the run at block 4, so the first request for 5 is new. The second
             // matches the current number and gets 01, and the third gets the block again.
             EXPECT_NE(trace.find("Retry at 0005\r\n"), std::string::npos);
             EXPECT_EQ(d.BlockNumber, 5);
         }},
        {"a repeated request for block 0 gets block 0 again, never 01",
         1024, nullptr,
         {{{0x03, 0x13, 0x00, 0x00}, {Block(0)}}, {{0x03, 0x13, 0x00, 0x00}, {Block(0)}}},
         nullptr},
        {"1024-byte image: block 7 is sent, block 8 ends the image",
         1024, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x03, 0x13, 0x00, 0x07}, {Block(7)}}, {{0x03, 0x13, 0x00, 0x08}, {}}},
         [](UpdateRun& d, const Shown& w, const std::string&) {
             // 1024 bytes are eight blocks, 0 to 7. Block 8 would start at offset 1024, the length
             // itself, so nothing is sent.
             EXPECT_EQ(d.ImageEndReached, 1);
             EXPECT_EQ(d.TransferMode, TransferDone);
             // The end of the image puts the bar back to 0 but leaves the text alone: block 7 of 8
             // is 87.5, cut to 87.
             EXPECT_EQ(w.Bar(), 0);
             EXPECT_EQ(w.percent, "87%");  // the field keeps its last value
         }},
        {"1000-byte image: the part block 7 is sent like any other, block 8 ends the image",
         1000, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x03, 0x13, 0x00, 0x06}, {Block(6)}},
          {{0x03, 0x13, 0x00, 0x07}, {Block(7)}},
          {{0x03, 0x13, 0x00, 0x08}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // Block 7 starts at 896, still inside the 1000 bytes, and is sent; block 8 would
             // start at 1024 and ends the image.
             EXPECT_EQ(d.TransferMode, TransferDone);
             EXPECT_EQ(d.ImageEndReached, 1);
         }},
        {"a one-byte image is one block; the request after it ends the image",
         1, nullptr,
         {{{0x03, 0x13, 0x00, 0x00}, {Block(0)}}, {{0x03, 0x13, 0x00, 0x01}, {Block(0)}},
          {{0x03, 0x13, 0x00, 0x01}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) { EXPECT_EQ(d.TransferMode, TransferDone); }},
        {"while the image end is set, every request ends the image at once and leaves the rest queued",
         1024, [](UpdateRun& d) { d.RenumberPending = 0; d.ImageEndReached = 1; },
         {{{0x03, 0x13, 0x00, 0x01, 0x03, 0x13, 0x00, 0x02}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // Eight bytes came in and the first request took four. The handler stops at the end
             // of the image, so the second request stays queued.
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 4);
             EXPECT_EQ(d.TransferMode, TransferDone);
         }},
        {"two whole replies in one call are both handled in order",
         4096, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x03, 0x13, 0x00, 0x01, 0x03, 0x13, 0x00, 0x02}, {Block(1), Block(2)}}},
         [](UpdateRun& d, const Shown&, const std::string&) { EXPECT_EQ(d.Link.QueuedReplyBytes(), 0); }},
        {"a whole reply and the first two bytes of the next: the tail is dropped",
         4096, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x03, 0x13, 0x00, 0x01, 0x03, 0x13}, {Block(1)}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // Six bytes came in: four form the request for block 1, and the two left over are
             // thrown away, not kept for a later call to complete.
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
             EXPECT_EQ(d.BlockNumber, 1);
         }},
        {"a lone length byte and a length of 0 empty the queue",
         4096, nullptr,
         {{{0x05}, {}}, {{0x00, 0x13, 0x00, 0x01}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // In the second step the bytes behind the zero length look like a request for block
             // 1, but they are dropped with it and the block number does not move.
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
             EXPECT_EQ(d.BlockNumber, 0);
         }},
        {"an unknown code consumes only its length and code",
         4096, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x02, 0x99, 0x03, 0x13, 0x00, 0x01}, {Block(1)}}}, nullptr},
        {"block requests outside a transfer are consumed and ignored",
         4096, [](UpdateRun& d) { d.TransferMode = TransferDone; d.RenumberPending = 0; },
         {{{0x03, 0x13, 0x00, 0x20, 0x03, 0x13, 0x00, 0x01}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // Block 0x20 would start at 32 * 128 = 4096, exactly the length of this image. The
             // end flag staying 0 shows that the number is not even compared outside a transfer.
             EXPECT_EQ(d.BlockNumber, 0);
             EXPECT_EQ(d.ImageEndReached, 0);
             EXPECT_EQ(d.TransferMode, TransferDone);
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
         }},
        {"a block request cut short by the end of the queue is dropped",
         4096, [](UpdateRun& d) { d.RenumberPending = 0; },
         {{{0x01, 0x13}, {}}, {{0x02, 0x13, 0x00}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // Both lengths agree with the bytes that came, yet one or both number bytes are
             // missing. The handler must not make up a block number from them.
             EXPECT_EQ(d.BlockNumber, 0);
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
         }},
    };
    for (const Case& c : cases) Run(c);
}

// 12800 bytes are 100 blocks, so block n stands at n percent and a rounding slip of one shows
// directly.
TEST_F(ReplyHandlerTest, ProgressOfA12800ByteImage) {
    struct Row {
        int block;
        // Kept apart from the text and the stored percent because they part at the end: block 99
        // leaves the bar at 99 while the other two say 100. Being the last block is not what does
        // it, as block 7 of the 1024-byte image shows 87%.
        int bar;
        const char* field;
        int percent;
    };
    // p is cut from a single-precision value: 28.999... in double is 29.
    const Row rows[] = {{29, 29, "29%", 29}, {50, 50, "50%", 50}, {53, 53, "53%", 53}, {57, 57, "57%", 57},
                        {58, 58, "58%", 58}, {59, 59, "59%", 59}, {99, 99, "100%", 100}};
    for (const Row& row : rows) {
        // Each row is a case of its own that jumps straight to its block, so no row depends on the
        // one before. The block number goes in the low byte alone, so rows must stay below 256.
        Case c{"progress", 12800,
               [&](UpdateRun& d) { d.RenumberPending = 0; },
               {{{0x03, 0x13, 0x00, static_cast<std::uint8_t>(row.block)}, {Block(row.block)}}},
               [&](UpdateRun& d, const Shown& w, const std::string&) {
                   // The rows share one case name, so the block number is added to tell which row
                   // failed.
                   EXPECT_EQ(w.Bar(), row.bar) << row.block;
                   EXPECT_EQ(w.percent, row.field) << row.block;
                   EXPECT_EQ(d.ProgressPercent, row.percent) << row.block;
               }};
        Run(c);
    }
}

TEST_F(ReplyHandlerTest, LastBlockTwiceSetsTheBarAgain) {
    // Starting at 97 makes 98 a new request. After that each request differs from the one before
    // it, so none is taken for a repeat and answered with 01.
    Case c{"block 99 twice", 12800, [](UpdateRun& d) { d.RenumberPending = 0; d.BlockNumber = 97; },
           {{{0x03, 0x13, 0x00, 98}, {Block(98)}},
            {{0x03, 0x13, 0x00, 99}, {Block(99)}},
            {{0x03, 0x13, 0x00, 98}, {Block(98)}},
            {{0x03, 0x13, 0x00, 99}, {Block(99)}}},
           [](UpdateRun& d, const Shown& w, const std::string&) {
               const auto& history = w.bars;
               // Fatal, because the next check steps back four entries from the end.
               ASSERT_GE(history.size(), 4u);
               // 98 (p 98), 99 (shown 100), 98 again (differs from 100), 99 again.
               EXPECT_EQ(std::vector<int>(history.end() - 4, history.end()), (std::vector<int>{98, 99, 98, 99}));
               // The second pass over block 98 lowers the percent again, so this holds only if the
               // last request raised it once more.
               EXPECT_EQ(d.ProgressPercent, 100);
               EXPECT_EQ(w.percent, "100%");
           }};
    Run(c);
}

// Identification replies send nothing back, so the steps expect an empty line and the checks look
// at the run fields and the trace. The image length of 0 plays no part here.
TEST_F(ReplyHandlerTest, IdentificationReplies) {
    // The bounded length also copes with a table entry that fills all of its OemCodeSize bytes
    // without a terminator.
    const std::string brand6(OemTable[6], strnlen(OemTable[6], OemCodeSize));
    std::string brand6Lower = brand6;
    // The cast matters: std::tolower is undefined for negative values, which a plain char may
    // hold.
    for (char& ch : brand6Lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    std::string brand6Mixed = brand6Lower;
    if (!brand6Mixed.empty()) brand6Mixed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(brand6Mixed[0])));

    const Case cases[] = {
        {"version without brand: 1.2.5, no brand, no brand switch", 0,
         [](UpdateRun& d) { std::snprintf(d.Options.OemName, sizeof d.Options.OemName, "%s", "x"); d.OemId = 4; },
         {{{0x04, 0x15, 0x01, 0x02, 0x05}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // A length of 4 covers the code and three version bytes, with no room for a brand.
             // The brand 4 from the setup is therefore replaced by 0xFF, and the configured name
             // must not be applied.
             EXPECT_EQ(d.AppVersion[0], 1);
             EXPECT_EQ(d.AppVersion[1], 2);
             EXPECT_EQ(d.AppVersion[2], 5);
             EXPECT_EQ(d.OemId, 0xFF);
             EXPECT_NE(trace.find("Product Returned Version\t\t\t- 1.2.5\r\n"), std::string::npos);
             EXPECT_EQ(trace.find("OEM changed"), std::string::npos);
         }},
        {"version with brand, users and systems, brand switch by name in any case", 0,
         [&](UpdateRun& d) { std::snprintf(d.Options.OemName, sizeof d.Options.OemName, "%s", brand6Mixed.c_str()); },
         {{{0x07, 0x15, 0x01, 0x02, 0x05, 0x03, 0x10, 0x04}, {}}},
         [&](UpdateRun& d, const Shown&, const std::string& trace) {
             // The reply itself reports brand 3; the configured name is then found in the table
             // and overrides it with 6. The trace shows both, first the reported ID and later the
             // switch, with the name spelled as configured.
             EXPECT_EQ(d.OemId, 6);
             EXPECT_EQ(d.NumberOfUsers, 0x10);
             EXPECT_EQ(d.NumberOfSystems, 4);
             EXPECT_NE(trace.find("Product Returned ID\t\t\t\t- 3\r\n"), std::string::npos);
             // The trace is decimal: the byte 0x10 appears as 16.
             EXPECT_NE(trace.find("Product Returned 16 Number of Users\r\n"), std::string::npos);
             EXPECT_NE(trace.find("Product Returned 4 Number of Systems\r\n"), std::string::npos);
             EXPECT_NE(trace.find("OEM changed to " + brand6Mixed + ", 6\r\n"), std::string::npos);
         }},
        {"a brand name that is not in the table keeps the reported brand; the line is still written", 0,
         [](UpdateRun& d) { std::snprintf(d.Options.OemName, sizeof d.Options.OemName, "%s", "%s%n"); },
         {{{0x07, 0x15, 0x01, 0x02, 0x05, 0x03, 0x10, 0x04}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             EXPECT_EQ(d.OemId, 3);
             // The name has to reach the trace as an argument. Used as part of the format, its %s
             // and %n would be interpreted and could not come out as written.
             EXPECT_NE(trace.find("OEM changed to %s%n, 3\r\n"), std::string::npos);
         }},
        {"a version reply cut short changes nothing", 0,
         [](UpdateRun& d) { d.AppVersion[0] = d.AppVersion[1] = d.AppVersion[2] = 0xFF; },
         {{{0x03, 0x15, 0x01, 0x02}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // The first two version bytes did arrive, but they must not be stored without the
             // third: 0xFF stays where 1 would have been.
             EXPECT_EQ(d.AppVersion[0], 0xFF);
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
         }},
        {"boot version, then application version", 0, nullptr,
         {{{0x07, 0x17, 0x01, 0x00, 0x03, 0x02, 0x00, 0x07}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // One reply carries both versions, boot first: 1.0.3 and then 2.0.7. Swapped triples
             // would fail on the major numbers already.
             EXPECT_EQ(d.BootVersion[0], 1);
             EXPECT_EQ(d.BootVersion[2], 3);
             EXPECT_EQ(d.AppVersion[0], 2);
             EXPECT_EQ(d.AppVersion[2], 7);
             EXPECT_NE(trace.find("Product Returned Boot Version\t\t\t- 1.0.3\r\n"), std::string::npos);
             EXPECT_NE(trace.find("Product Returned Version\t\t\t- 2.0.7\r\n"), std::string::npos);
         }},
        {"product ID A8: ID 5, board revision 2", 0, nullptr, {{{0x02, 0x6E, 0xA8}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // ID and revision share one byte, but not as its two hex digits, which would be 10
             // and 8 for A8.
             EXPECT_EQ(d.ProductId, 5);
             EXPECT_EQ(d.BoardRevision, 2);
             EXPECT_NE(trace.find("Product Returned Product ID\t\t- 0x05\r\n"), std::string::npos);
             EXPECT_NE(trace.find("Product Returned Board Revision\t\t- 0x02\r\n"), std::string::npos);
         }},
        {"Infineon 29 with brand 2: family 9 from the by-language table", 0, [](UpdateRun& d) { d.OemId = 2; d.LanguageIndex = 3; },
         {{{0x02, 0x6F, 0x29}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // In this reply the hex digits of 29 do come out as revision 2 and ID 9, unlike the
             // A8 case above.
             EXPECT_EQ(d.ProductId, 9);
             EXPECT_EQ(d.BoardRevision, 2);
             EXPECT_EQ(d.ProductFamily, 9);
             EXPECT_EQ(d.InfineonReplySeen, 1);
             // Compared with the catalogue's own answer for family 9, brand 2 and language 3, so
             // the case does not depend on a particular file name.
             EXPECT_EQ(d.AppImageName, FirmwareCatalogue::ApplicationImage(9, 2, 3));
             EXPECT_NE(trace.find("\r\nAttempting to find Application File\t\t- " + d.AppImageName + "\r\n"),
                       std::string::npos);
         }},
        {"Infineon without a brand: invalid product, no application image", 0, nullptr,
         {{{0x02, 0x6F, 0x03}, {}}},
         [](UpdateRun& d, const Shown&, const std::string& trace) {
             // The unexpected number in the trace is the missing brand, 0xFF from Reset, and not
             // the product byte 03.
             EXPECT_EQ(d.ResultCode, InvalidProduct);
             EXPECT_TRUE(d.AppImageName.empty());
             EXPECT_NE(trace.find("ERROR - Product Returned unexpected ID number - 0xff\r\n"), std::string::npos);
         }},
        {"system ID with count A of 10: eight bytes to list A, the ninth is count B", 0,
         [](UpdateRun& d) { std::memset(d.SystemIdLists, 0, sizeof d.SystemIdLists); },
         {{{0x0E, 0x2F, 0x0A, 1, 2, 3, 4, 5, 6, 7, 8, 0x02, 0x21, 0x22, 0x01, 0x31}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             // The count is stored as received although only eight entries are kept. The byte
             // after those eight is read as count B, not as a ninth entry.
             EXPECT_EQ(d.SystemIdLists[0], 10);
             EXPECT_EQ(d.SystemIdLists[1], 1);
             EXPECT_EQ(d.SystemIdLists[8], 8);
             EXPECT_EQ(d.SystemIdLists[9], 2);
             EXPECT_EQ(d.SystemIdLists[10], 0x21);
             EXPECT_EQ(d.SystemIdLists[11], 0x22);
             // The lists start at fixed places, 0, 9 and 17, whatever their counts say: list B has
             // two entries here, yet the third count still lands at 17.
             EXPECT_EQ(d.SystemIdLists[17], 1);
             EXPECT_EQ(d.SystemIdLists[18], 0x31);
             EXPECT_EQ(d.Link.QueuedReplyBytes(), 0);
         }},
        {"system ID whose list A ends the queue stops there", 0,
         [](UpdateRun& d) { std::memset(d.SystemIdLists, 0, sizeof d.SystemIdLists); d.SystemIdLists[9] = 0x55; },
         {{{0x04, 0x2F, 0x02, 0x00, 0x04}, {}}},
         [](UpdateRun& d, const Shown&, const std::string&) {
             EXPECT_EQ(d.SystemIdLists[2], 4);
             // The marker from the setup survives, so when the queue ends after list A, count B is
             // neither written nor cleared.
             EXPECT_EQ(d.SystemIdLists[9], 0x55);
         }},
    };
    for (const Case& c : cases) Run(c);
}

}  // namespace
