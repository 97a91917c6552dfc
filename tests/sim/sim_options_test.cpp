/*
 * Runs the simulator's command-line parser over a table of argument lists, without starting a
 * simulator. Each row says whether the list must be accepted and, if so, may carry a check of the
 * options it produced. A helper turns the row into an argv and also holds the parser to its error
 * text: none on success, some on failure. The verdict is asserted first, so a check only sees
 * options from a parse that ended as the row says.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim_options.h"

namespace {

// The name becomes part of the test's name, so it has to be unique and made of letters and digits.
// Refused rows leave check null.
struct OptionsCase {
    const char* name;
    std::vector<std::string> args;
    bool accepted;
    std::function<void(const sim::SimOptions&)> check;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }

// Takes the arguments by value: argv needs writable char pointers, and this copy keeps them valid
// until the parser returns.
bool Parse(std::vector<std::string> args, sim::SimOptions& options) {
    std::vector<char*> argv = {const_cast<char*>("comflash-sim")};
    for (auto& arg : args) argv.push_back(arg.data());
    std::string error;
    bool ok = sim::ParseSimOptions(static_cast<int>(argv.size()), argv.data(), options, error);
    EXPECT_EQ(ok, error.empty()) << error;
    return ok;
}

// Among the refused rows, 256 is one more than a byte holds, "020" leaves half a byte, "2.0" lacks
// its third part and "transfer:" lacks its period.
const OptionsCase kOptionCases[] = {
    {"DefaultProfile", {}, true,
     [](const sim::SimOptions& o) {
         // answers is indexed by the request code itself, the same code --answer takes in hex:
         // "15" sets answers[0x15].
         EXPECT_TRUE(o.appliance.answers[0x15] && o.appliance.answers[0x17] && o.appliance.answers[0x6F]);
         EXPECT_FALSE(o.appliance.answers[0x2F] || o.appliance.answers[0x6E]);
         EXPECT_EQ(o.appliance.infineonByte, 0x03);
         EXPECT_EQ(o.baud, 115200);
         EXPECT_EQ(o.appliance.rebootsToEnd, 2);
     }},
    {"ProfileAppliesBeforeOverridesWhereverItStands", {"--brand", "3", "--profile", "family9"}, true,
     [](const sim::SimOptions& o) {
         // --brand stands before --profile here, yet both values hold: the profile is laid down
         // first and the single options go on top.
         EXPECT_EQ(o.appliance.infineonByte, 0x09);
         EXPECT_EQ(o.appliance.brand, 3);
     }},
    {"OldProfile", {"--profile", "old125"}, true,
     [](const sim::SimOptions& o) {
         EXPECT_TRUE(o.appliance.answers[0x15]);
         EXPECT_FALSE(o.appliance.answers[0x17] || o.appliance.answers[0x6F]);
         EXPECT_FALSE(o.appliance.versionHasBrand);
         EXPECT_EQ(o.appliance.appVersion[1], 2);
     }},
    {"SilentAnswersNothing", {"--profile=silent"}, true,
     [](const sim::SimOptions& o) {
         for (bool answer : o.appliance.answers) EXPECT_FALSE(answer);
     }},
    {"SystemIdAddsItsRequestUnlessTheListIsGiven", {"--system-id", "0200040000", "--answer", "15"}, true,
     [](const sim::SimOptions& o) {
         // Giving a system id would switch on 0x2F, but an explicit --answer list decides alone.
         // The id itself is still stored.
         EXPECT_FALSE(o.appliance.answers[0x2F]);
         EXPECT_TRUE(o.appliance.answers[0x15]);
         EXPECT_EQ(o.appliance.systemId, (std::vector<std::uint8_t>{2, 0, 4, 0, 0}));
     }},
    {"ProductIdAddsItsRequest", {"--product-id", "0xA8"}, true,
     [](const sim::SimOptions& o) {
         // The default profile leaves 0x6E off, so it is the product id that turned it on.
         EXPECT_TRUE(o.appliance.answers[0x6E]);
         EXPECT_EQ(o.appliance.productIdByte, 0xA8);
     }},
    {"InfineonNoneStopsThatAnswer", {"--infineon", "none"}, true,
     [](const sim::SimOptions& o) { EXPECT_FALSE(o.appliance.answers[0x6F]); }},
    {"FaultsAndVersions",
     {"--app-version", "1.5.0", "--repeat", "app:3", "--repeat", "graphics:9", "--stop-after", "subsystem:2",
      "--first-block", "4", "--split-ident", "--baud", "0", "--max-bytes", "1000"},
     true,
     [](const sim::SimOptions& o) {
         EXPECT_EQ(o.appliance.appVersion[1], 5);
         // ASSERT guards the index below. Repeated options add up in the order given, so
         // graphics:9 is the second entry.
         ASSERT_EQ(o.appliance.repeats.size(), 2u);
         EXPECT_EQ(o.appliance.repeats[1].kind, sim::ImageKind::Graphics);
         EXPECT_EQ(o.appliance.stopAfter.block, 2);
         EXPECT_EQ(o.appliance.firstBlock, 4);
         EXPECT_TRUE(o.appliance.splitIdent);
         EXPECT_EQ(o.baud, 0);
         // 1000 bytes at 128 a block are 7.8 blocks, rounded up to 8.
         EXPECT_EQ(o.appliance.maxBlocks, 8);
     }},
    {"AnyValueAfterEquals", {"--report=--help", "-h"}, true,
     [](const sim::SimOptions& o) {
         // Whatever follows the equals sign is the value, even if it looks like an option; help is
         // set by the -h alone.
         EXPECT_EQ(o.reportPath, "--help");
         EXPECT_TRUE(o.help);
     }},
    {"IdleTimeFromAMillisecond", {"--idle-exit", "0.001"}, true,
     [](const sim::SimOptions& o) { EXPECT_EQ(o.idleExitSeconds, 0.001); }},
    {"LatencyAndChatterForTheWholeSession", {"--latency", "16", "--chatter", "4"}, true,
     [](const sim::SimOptions& o) {
         EXPECT_EQ(o.latencyMs, 16);
         EXPECT_TRUE(o.chatter);
         EXPECT_EQ(o.chatterMs, 4);
         EXPECT_FALSE(o.chatterInTransfer);
     }},
    {"ChatterOnlyDuringATransfer", {"--chatter=transfer:2000"}, true,
     [](const sim::SimOptions& o) {
         EXPECT_TRUE(o.chatter && o.chatterInTransfer);
         EXPECT_EQ(o.chatterMs, 2000);
     }},
    {"FloodWithAQuietGapBeforeEachPacket", {"--chatter", "0", "--chatter-quiet", "20"}, true,
     [](const sim::SimOptions& o) {
         EXPECT_TRUE(o.chatter);
         // A period of 0 means chatter without pause, not chatter off, which is why the on/off
         // state has a field of its own.
         EXPECT_EQ(o.chatterMs, 0);
         EXPECT_EQ(o.chatterQuietMs, 20);
     }},
    {"ChatterFlood", {"--chatter", "0"}, true,
     [](const sim::SimOptions& o) { EXPECT_TRUE(o.chatter && o.chatterMs == 0); }},
    {"ChatterWithoutAPeriod", {"--chatter", "transfer:"}, false, nullptr},
    {"NegativeLatency", {"--latency", "-1"}, false, nullptr},
    {"UnknownProfile", {"--profile", "family6"}, false, nullptr},
    {"UnknownOption", {"--fast"}, false, nullptr},
    {"MissingValue", {"--baud"}, false, nullptr},
    {"VersionWithTwoParts", {"--app-version", "2.0"}, false, nullptr},
    {"ByteOutOfRange", {"--brand", "256"}, false, nullptr},
    {"OddHex", {"--system-id", "020"}, false, nullptr},
    {"UnknownAnswerCode", {"--answer", "15,99"}, false, nullptr},
    {"UnknownKind", {"--repeat", "firmware:2"}, false, nullptr},
    {"MissingExpectFile", {"--expect", "app=/nonexistent/file.bin"}, false, nullptr},
    {"NegativeIdle", {"--idle-exit", "-1"}, false, nullptr},
    {"LanguageByComflashsCode", {"--language", "fr"}, true,
     [](const sim::SimOptions& o) { EXPECT_EQ(o.language, "fr"); }},
    {"LanguageByItsEnglishName", {"--language=japanese"}, true,
     [](const sim::SimOptions& o) { EXPECT_EQ(o.language, "japanese"); }},
    {"UnknownLanguage", {"--language", "klingon"}, false, nullptr},
};

class SimOptionsCase : public ::testing::TestWithParam<OptionsCase> {};

TEST_P(SimOptionsCase, ParsesAsExpected) {
    const OptionsCase& c = GetParam();
    sim::SimOptions options;
    // A fresh SimOptions for each row keeps one case from leaking into the next.
    ASSERT_EQ(Parse(c.args, options), c.accepted);
    // A null check makes an empty std::function; calling it would throw.
    if (c.check) c.check(options);
}

// Naming tests after their rows lets a filter pick a single one, such as OddHex, and keeps the
// names stable when rows move.
INSTANTIATE_TEST_SUITE_P(Cases, SimOptionsCase, ::testing::ValuesIn(kOptionCases),
                         [](const ::testing::TestParamInfo<OptionsCase>& info) { return std::string(info.param.name); });

}  // namespace
