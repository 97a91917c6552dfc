// The simulator's protocol engine fed byte streams in-process: each case is a script of
// what the utility sends and what the appliance must answer.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "appliance.h"
#include "sim_report.h"

namespace {

using sim::ApplianceConfig;
using sim::ApplianceStats;
using sim::ImageEnd;

// The sum wraps at 256. Byte 0 of block 1 is 8, and bytes 12 to 14 of block 0 are 25, 28 and 2b in
// hex, which the version case further down relies on.
std::uint8_t BlockByte(int block, int i) { return static_cast<std::uint8_t>(block * 7 + i * 3 + 1); }

// Bytes from a script: hex bytes, or "blk:DC:NNNN" for a whole block reply (83 DC NN NN and
// 128 bytes made from the block number), "blk:DC:NNNN:x" for one with other content, or
// "blk:DC:NNNN:pK" for one whose bytes from K on are FF (a padded part block).
std::vector<std::uint8_t> Bytes(const std::string& script) {
    // An empty script gives no bytes, which lets a step do nothing but pass time.
    std::vector<std::uint8_t> bytes;
    std::istringstream words(script);
    std::string word;
    while (words >> word) {
        if (word.rfind("blk:", 0) == 0) {
            int command = std::stoi(word.substr(4, 2), nullptr, 16);
            int block = std::stoi(word.substr(7, 4), nullptr, 16);
            // A suffix starts at index 12, behind the colon at index 11. A plain word such as
            // blk:12:0001 is 11 characters long and has none.
            bool other = word.size() > 11 && word[12] == 'x';
            // The default of 128 lies past the last index, so nothing is padded.
            int padFrom = word.size() > 12 && word[12] == 'p' ? std::stoi(word.substr(13)) : 128;
            // 0x83 is 131, the number of bytes pushed after it: one command, two for the block
            // number and 128 of data.
            bytes.push_back(0x83);
            bytes.push_back(static_cast<std::uint8_t>(command));
            // The block number goes high byte first, so block 0102 is sent as 01 02.
            bytes.push_back(static_cast<std::uint8_t>(block >> 8));
            bytes.push_back(static_cast<std::uint8_t>(block));
            for (int i = 0; i < 128; ++i) {
                // Flipping all bits makes the other content differ from the normal block at each
                // position.
                std::uint8_t byte = static_cast<std::uint8_t>(BlockByte(block, i) ^ (other ? 0xFF : 0));
                bytes.push_back(i >= padFrom ? std::uint8_t{0xFF} : byte);
            }
        } else {
            // A word that does not start with a hex digit makes stoi throw, so such a typo in a
            // script fails the case.
            bytes.push_back(static_cast<std::uint8_t>(std::stoi(word, nullptr, 16)));
        }
    }
    return bytes;
}

std::vector<std::uint8_t> Image(int blocks) {
    std::vector<std::uint8_t> image;
    for (int b = 0; b < blocks; ++b) {
        // Uses the same formula as the blk: words, so an image received from unpadded, unaltered
        // replies compares equal to this one.
        for (int i = 0; i < 128; ++i) image.push_back(BlockByte(b, i));
    }
    return image;
}

// Scripts are compared with this text as strings, so expected answers need lower-case digits, two
// per byte, and single spaces.
std::string Hex(const std::vector<std::uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (auto byte : bytes) {
        if (!text.empty()) text += ' ';
        text += {kDigits[byte >> 4], kDigits[byte & 15]};
    }
    return text;
}

// An empty appliance text is a real expectation: any packet sent in that step fails the case.
struct Step {
    std::uint64_t afterUs;  // time passing before the bytes arrive
    std::string utility;    // what the utility sends
    std::string appliance;  // every packet the appliance answers, packets joined by " | "
};

struct Case {
    // Also becomes the end of the test's name, so it must be unique and made of letters, digits or
    // underscores.
    const char* name;
    // Runs on top of DefaultProfile, so a case states just its differences.
    std::function<void(ApplianceConfig&)> configure;
    std::vector<Step> steps;
    // Called after the session has ended; may be null when the answers alone prove the case.
    std::function<void(const ApplianceStats&, const sim::Appliance&)> check;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

ApplianceConfig DefaultProfile() {
    ApplianceConfig config;
    // Other requests stay as ApplianceConfig sets them; the first case shows 2f and 6e going
    // unanswered.
    config.answers[0x15] = config.answers[0x17] = config.answers[0x6F] = true;
    return config;
}

void ExpectThreeBlockApp(ApplianceConfig& config) {
    // With a known size the appliance can tell the end of the image: after blocks 0 to 2 it asks
    // for block 3, and silence there counts as a normal end.
    config.hasExpected[0] = true;
    config.expected[0] = Image(3);
}

// The ordinary transfer of a three-block application image as the utility answers it.
const std::vector<Step> kRenumberedTransfer = {
    {0, "01 11", "03 13 00 00"},
    {1000, "blk:12:0000", "03 13 00 01"},
    {1000, "blk:12:0000", "03 13 00 01"},
    {1000, "blk:12:0001", "03 13 00 02"},
    {1000, "blk:12:0002", "03 13 00 03"},
};

// The first list is taken by value, so the shared transfer script stays unchanged for the next
// case that extends it.
std::vector<Step> Join(std::vector<Step> first, const std::vector<Step>& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Some entries copy kRenumberedTransfer while this array is being built, so that script must stay
// defined above it.
const Case kCases[] = {
    {"DefaultIdentification", [](ApplianceConfig&) {},
     {{0, "01 15", "07 15 02 00 07 02 04 08"},
      {300000, "01 17", "07 17 01 00 03 02 00 07"},
      {300000, "01 6f", "02 6f 03"},
      {300000, "01 2f", ""},
      {300000, "01 6e", ""}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         EXPECT_EQ(stats.requests, (std::vector<std::string>{"15", "17", "6f", "2f", "6e"}));
         // 2f and 6e are missing here but present in requests: a request is recorded even when it
         // gets no answer.
         EXPECT_EQ(stats.answered, (std::vector<std::string>{"15", "17", "6f"}));
         EXPECT_EQ(stats.unexpectedBytes, 0);
     }},
    {"OldProductAnswersVersionOnlyAndTakesCommand22",
     [](ApplianceConfig& c) {
         // Must come before the next line. It clears 17 and 6f, which DefaultProfile switched on,
         // and would clear 15 too if it ran later.
         c.answers.fill(false);
         c.answers[0x15] = true;
         c.appVersion[0] = 1; c.appVersion[1] = 2; c.appVersion[2] = 5;
         // Drops the last three bytes of the version reply, so its length falls from 07 to 04.
         c.versionHasBrand = false;
     },
     {{0, "01 15", "04 15 01 02 05"}, {0, "01 17", ""}, {0, "01 6f", ""}, {0, "01 16", ""}},
     [](const ApplianceStats& stats, const sim::Appliance&) { EXPECT_EQ(stats.command22, 1); }},
    {"SystemIdAndProductIdPayloads",
     [](ApplianceConfig& c) {
         c.answers[0x2F] = c.answers[0x6E] = true;
         // Five payload bytes plus the command byte give the reply its length of 06.
         c.systemId = {0x02, 0x00, 0x04, 0x00, 0x00};
         c.productIdByte = 0xA8;
     },
     {{0, "01 2f", "06 2f 02 00 04 00 00"}, {0, "01 6e", "02 6e a8"}}, nullptr},
    {"SplitReplyComesInTwoWrites", [](ApplianceConfig& c) { c.splitIdent = true; },
     {{0, "01 6f", "02 6f | 03"}}, nullptr},
    {"BadLengthOnlyOnTheFirstReply", [](ApplianceConfig& c) { c.badLengthIdent = true; },
     {{0, "01 15", "08 15 02 00 07 02 04 08"}, {0, "01 6f", "02 6f 03"}}, nullptr},
    {"GarbageBeforeTheFirstReply", [](ApplianceConfig& c) { c.garbageIdent = true; },
     {{0, "01 15", "00 5a a5 | 07 15 02 00 07 02 04 08"}, {0, "01 6f", "02 6f 03"}}, nullptr},
    {"RenumberedTransferEndsOneBlockPastTheEnd", ExpectThreeBlockApp,
     Join(kRenumberedTransfer, {{2000000, "01 14", ""}}),
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         // Asserted, not just expected, because the next line would index an empty vector. It
         // leaves this check, not the whole test.
         ASSERT_EQ(stats.images.size(), 1u);
         const auto& image = stats.images[0];
         std::string report = sim::ReportJson(appliance, {});
         EXPECT_NE(report.find("\"tail_bytes_not_sent\":0,\"matches_expected\":true"), std::string::npos) << report;
         EXPECT_EQ(image.blocks, 3);
         // Block 0 is sent twice, the second time in answer to the ask for block 1. That reply
         // counts as renumbered, and the appliance asks for block 1 again, so four replies yield
         // three blocks.
         EXPECT_EQ(image.renumbered, 1);
         EXPECT_EQ(image.end, ImageEnd::PastEnd);
         EXPECT_EQ(image.Size(), 384u);
         EXPECT_EQ(std::vector<std::uint8_t>(image.data.begin(), image.data.begin() + 384), Image(3));
         EXPECT_EQ(stats.reboots, 1);
     }},
    {"RepeatAnswerMakesItAskTheSameBlockAgain",
     [](ApplianceConfig& c) {
         ExpectThreeBlockApp(c);
         // Makes the appliance ask for block 1 once more after receiving it. The utility answers
         // with a lone 01, which could also be the start of a request, so the repeated ask appears
         // in the following step, 30 ms later.
         c.repeats.push_back({true, sim::ImageKind::App, 1});
     },
     {{0, "01 11", "03 13 00 00"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0001", "03 13 00 01"},
      {1000, "01", ""},
      {30000, "", "03 13 00 01"},
      {1000, "blk:12:0001", "03 13 00 02"},
      {1000, "blk:12:0002", "03 13 00 03"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         EXPECT_EQ(stats.images[0].repeatAnswers, 1);
         EXPECT_EQ(stats.images[0].blocks, 3);
         EXPECT_EQ(stats.unexpectedBytes, 0);
     }},
    {"NonZeroFirstBlockStillCollectsTheWholeImage",
     [](ApplianceConfig& c) {
         ExpectThreeBlockApp(c);
         // The utility still starts with block 0, so the appliance asks for 2 again, then goes
         // back for the missing block 1 and finally asks for 3, one past the end.
         c.firstBlock = 2;
     },
     {{0, "01 11", "03 13 00 02"},
      {1000, "blk:12:0000", "03 13 00 02"},
      {1000, "blk:12:0002", "03 13 00 01"},
      {1000, "blk:12:0001", "03 13 00 03"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         EXPECT_EQ(stats.images[0].blocks, 3);
         EXPECT_EQ(stats.images[0].MissingBlocks(), 0);
     }},
    {"StopAfterThenResendsAndFlushPatternsAreCounted",
     [](ApplianceConfig& c) {
         ExpectThreeBlockApp(c);
         // Once block 1 has arrived the appliance stays silent, which makes the utility resend and
         // flush.
         c.stopAfter = {true, sim::ImageKind::App, 1};
     },
     {{0, "01 11", "03 13 00 00"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0001", ""},
      {3000000, "blk:12:0001", ""},
      {60000, "9b 41 7f 8f 7a 9c", ""},
      {0, "9b 41 7f 8f 7a 9c", ""},
      {3000000, "blk:12:0001 9b 41 7f 8f 7a 9c 9b 41 7f 8f 7a 9c", ""},
      {3000000, "01 14", ""}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         const auto& image = stats.images[0];
         // Block 1 arrives three times: the first is the ordinary reply and the other two are
         // resends.
         EXPECT_EQ(image.resends, 2);
         // Two steps bring one pattern each and a later step brings two. They are not counted as
         // unexpected bytes.
         EXPECT_EQ(image.flushPatterns, 4);
         EXPECT_EQ(image.end, ImageEnd::Stopped);
         EXPECT_EQ(stats.unexpectedBytes, 0);
         EXPECT_EQ(stats.reboots, 1);
     }},
    {"ResendCrossingAnAskIsCountedAndTheAskRepeated", ExpectThreeBlockApp,
     Join(std::vector<Step>(kRenumberedTransfer.begin(), kRenumberedTransfer.begin() + 4),
          {{3000000, "blk:12:0001", "03 13 00 02"},
           {60000, "9b 41 7f 8f 7a 9c 9b 41 7f 8f 7a 9c", ""},
           {1000, "blk:12:0002", "03 13 00 03"}}),
     [](const ApplianceStats& stats, const sim::Appliance&) {
         const auto& image = stats.images[0];
         // The first four steps leave an ask for block 2 open. The late copy of block 1 counts as
         // a resend rather than a renumbered reply; the one renumbered reply is the doubled block
         // 0.
         EXPECT_EQ(image.resends, 1);
         EXPECT_EQ(image.renumbered, 1);
         EXPECT_EQ(image.flushPatterns, 2);
         EXPECT_EQ(image.blocks, 3);
     }},
    {"BrokenFlushPatternIsNoiseAndTheRequestBehindItCounts", [](ApplianceConfig&) {},
     {{0, "9b 41 01 15", "07 15 02 00 07 02 04 08"}, {0, "9b 41 7f 8f 7a 01 6f", "02 6f 03"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         // Two bytes precede the first request and five the second, 2 + 5 = 7. Neither run
         // completes the six-byte pattern, so no stray pattern is counted.
         EXPECT_EQ(stats.unexpectedBytes, 7);
         EXPECT_EQ(stats.strayFlushPatterns, 0);
     }},
    {"WrongDataCommandIsRefusedAndAskedAgain", ExpectThreeBlockApp,
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:1b:0000", "03 13 00 00"}, {1000, "blk:12:0000", "03 13 00 01"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         // Command 1b does not belong to this transfer, which expects 12, so the block is not
         // stored and block 0 is asked for again.
         EXPECT_EQ(stats.images[0].badReplies, 1);
         EXPECT_EQ(stats.images[0].blocks, 1);
     }},
    {"ChangedContentOfAKnownBlockIsABadReply", ExpectThreeBlockApp,
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000", "03 13 00 01"}, {1000, "blk:12:0000:x", "03 13 00 01"}},
     [](const ApplianceStats& stats, const sim::Appliance&) { EXPECT_EQ(stats.images[0].badReplies, 1); }},
    {"StalledBlockReplyIsDroppedAsNoise", [](ApplianceConfig&) {},
     {{0, "83 12 00 00 01 02 03", ""}, {600000, "01 6f", "02 6f 03"}},
     [](const ApplianceStats& stats, const sim::Appliance&) { EXPECT_EQ(stats.unexpectedBytes, 7); }},
    {"LoneOneOutsideATransferIsNoise", [](ApplianceConfig&) {},
     {{0, "01", ""}, {30000, "", ""}, {0, "01 6f", "02 6f 03"}},
     [](const ApplianceStats& stats, const sim::Appliance&) { EXPECT_EQ(stats.unexpectedBytes, 1); }},
    {"WithoutExpectedSizeTheImageEndsWhereTheUtilityFallsSilent", [](ApplianceConfig&) {},
     {{0, "01 38", "03 13 00 00"},
      {1000, "blk:39:0000", "03 13 00 01"},
      {1000, "blk:39:0000", "03 13 00 01"},
      {1000, "blk:39:0001", "03 13 00 02"},
      {1500000, "01 1a", "03 13 00 00"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         ASSERT_EQ(stats.images.size(), 2u);
         EXPECT_EQ(stats.images[0].blocks, 2);
         // With no expected size, the appliance cannot tell that block 2 is past the end, so 1.5
         // seconds of silence ends the image as NoAnswer, not PastEnd.
         EXPECT_EQ(stats.images[0].end, ImageEnd::NoAnswer);
         EXPECT_EQ(stats.images[1].kind, sim::ImageKind::Graphics);
     }},
    {"PartBlockLeftUnansweredIsCountedAsNotSent",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(2);
         // 200 bytes are one whole block of 128 and a part block of 72.
         c.expected[0].resize(200);
     },
     {{0, "01 11", "03 13 00 00"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1500000, "01 14", ""}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         EXPECT_EQ(stats.images[0].blocks, 1);
         EXPECT_EQ(stats.images[0].renumbered, 1);
         // The ask for the part block gets no reply, yet the image ends normally; the 72 bytes are
         // reported as not sent and the rest still matches.
         EXPECT_EQ(stats.images[0].end, ImageEnd::PastEnd);
         std::string report = sim::ReportJson(appliance, {});
         EXPECT_NE(report.find("\"tail_bytes_not_sent\":72,\"matches_expected\":true"), std::string::npos) << report;
         EXPECT_NE(sim::SummaryText(appliance, {}).find("its last 72 bytes, a part block, were not sent"),
                   std::string::npos);
     }},
    {"PartBlockIsAskedForLikeAnyOtherThenOnePastIt",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(2);
         c.expected[0].resize(200);
     },
     {{0, "01 11", "03 13 00 00"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0001:p72", "03 13 00 02"},
      {1500000, "01 14", ""}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         // The p72 reply carries 72 image bytes and 56 of FF. The part block then counts as
         // received, and the ask for block 2 is the one past the end.
         EXPECT_EQ(stats.images[0].blocks, 2);
         EXPECT_EQ(stats.images[0].answeredPastEnd, 0);
         EXPECT_EQ(stats.images[0].end, ImageEnd::PastEnd);
         std::string report = sim::ReportJson(appliance, {});
         EXPECT_NE(report.find("\"tail_bytes_not_sent\":0,\"matches_expected\":true,\"padding_not_ff\":0"),
                   std::string::npos)
             << report;
     }},
    {"PartBlockPaddedWithOtherBytesIsReported",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(2);
         c.expected[0].resize(200);
     },
     {{0, "01 11", "03 13 00 00"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0000", "03 13 00 01"},
      {1000, "blk:12:0001", "03 13 00 02"}},
     [](const ApplianceStats&, const sim::Appliance& appliance) {
         std::string report = sim::ReportJson(appliance, {});
         // The match covers the 200 real bytes. The other 128 - 72 = 56 bytes follow the block
         // formula, which never gives FF at those positions, so all 56 are reported.
         EXPECT_NE(report.find("\"matches_expected\":true,\"padding_not_ff\":56"), std::string::npos) << report;
         EXPECT_NE(sim::SummaryText(appliance, {}).find("56 padding bytes of its last block are not FF"),
                   std::string::npos);
     }},
    {"ImageShorterThanABlockIsAskedPastTheEndAtOnce",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(1);
         // The image has no whole block, so silence on the very first ask already counts as past
         // the end.
         c.expected[0].resize(100);
     },
     {{0, "01 11", "03 13 00 00"}, {1500000, "01 38", "03 13 00 00"}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         EXPECT_EQ(stats.images[0].blocks, 0);
         EXPECT_EQ(stats.images[0].end, ImageEnd::PastEnd);
     }},
    {"DifferentContentIsReportedAsNotMatching",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         // Both replies carry the same altered content, so the second looks like a renumbered
         // copy. The difference shows up in the comparison with this image.
         c.expected[0] = Image(1);
     },
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000:x", "03 13 00 01"}, {1000, "blk:12:0000:x", "03 13 00 01"}},
     [](const ApplianceStats&, const sim::Appliance& appliance) {
         std::string report = sim::ReportJson(appliance, {});
         EXPECT_NE(report.find("\"matches_expected\":false"), std::string::npos) << report;
         EXPECT_NE(sim::SummaryText(appliance, {}).find("DIFFERS from expected"), std::string::npos);
     }},
    {"DropAfterBlockAsksForTheLineToClose",
     [](ApplianceConfig& c) {
         ExpectThreeBlockApp(c);
         // Takes effect on the first block: no further ask follows, and the image ends as Dropped
         // instead of waiting for silence.
         c.dropAfter = {true, sim::ImageKind::App, 0};
     },
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000", ""}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         EXPECT_TRUE(appliance.DropRequested());
         EXPECT_EQ(stats.images[0].end, ImageEnd::Dropped);
     }},
    {"SecondRebootEndsTheSession", [](ApplianceConfig&) {},
     {{0, "01 14", ""}, {1200000, "01 14", ""}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         EXPECT_EQ(stats.reboots, 2);
         // The two reboot commands are 1.2 seconds apart; with the default setting for what
         // follows a reboot, the second one finishes the session.
         EXPECT_TRUE(appliance.Finished());
     }},
    // After the update's reboot: deaf for the delay, then the received image's version (bytes 12 to 14).
    {"BootsAgainWithTheReceivedVersion",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(1);
         c.afterReboot = ApplianceConfig::AfterReboot::NewVersion;
         // The delay is in milliseconds while the steps count microseconds. The request 50 ms
         // after the second reboot falls inside it and gets no answer; the one 200 ms later does.
         c.bootAgainMs = 100;
     },
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000", "03 13 00 01"}, {1000, "01 14", ""},
      {1200000, "01 14", ""}, {50000, "01 15", ""}, {200000, "01 15", "07 15 25 28 2b 02 04 08"}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         EXPECT_EQ(stats.reboots, 2);
         EXPECT_FALSE(appliance.Finished());
     }},
    {"BootsAgainWithTheOldVersion",
     [](ApplianceConfig& c) {
         c.hasExpected[0] = true;
         c.expected[0] = Image(1);
         c.afterReboot = ApplianceConfig::AfterReboot::OldVersion;
         // Here the single request comes 200 ms after the second reboot, past the delay, and gets
         // the configured version 02 00 07 although a new image was received.
         c.bootAgainMs = 100;
     },
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000", "03 13 00 01"}, {1000, "01 14", ""},
      {1200000, "01 14", ""}, {200000, "01 15", "07 15 02 00 07 02 04 08"}},
     [](const ApplianceStats&, const sim::Appliance& appliance) { EXPECT_FALSE(appliance.Finished()); }},
    {"NeverBootsAgain", [](ApplianceConfig& c) { c.afterReboot = ApplianceConfig::AfterReboot::Never; },
     {{0, "01 14", ""}, {1200000, "01 14", ""}, {60000000, "01 15", ""}, {1000, "01 17", ""}},
     [](const ApplianceStats& stats, const sim::Appliance& appliance) {
         EXPECT_FALSE(appliance.Finished());
         // While deaf, the appliance does not even record requests, here as late as 60 seconds
         // after the reboot.
         EXPECT_TRUE(stats.requests.empty());
     }},
    {"IdentificationRequestEndsATransferInProgress", ExpectThreeBlockApp,
     {{0, "01 11", "03 13 00 00"}, {1000, "blk:12:0000", "03 13 00 01"}, {5000000, "01 15", "07 15 02 00 07 02 04 08"},
      {1000, "blk:12:0000", ""}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         EXPECT_EQ(stats.images[0].end, ImageEnd::NoAnswer);
         // The block arrives after the version request has closed the transfer. It is still
         // credited to the ended image as a resend and draws no new ask.
         EXPECT_EQ(stats.images[0].resends, 1);
     }},
    {"PiCommandIsCountedNotNoise", [](ApplianceConfig&) {},
     {{0, "0d 50 49 0d", ""}},
     [](const ApplianceStats& stats, const sim::Appliance&) {
         // The script is the ASCII text PI between two carriage returns; it is recognised as a
         // whole, so none of its four bytes counts as unexpected.
         EXPECT_EQ(stats.piCommands, 1);
         EXPECT_EQ(stats.unexpectedBytes, 0);
     }},
};

class ApplianceScript : public ::testing::TestWithParam<Case> {};

TEST_P(ApplianceScript, AnswersAsScripted) {
    const Case& c = GetParam();
    ApplianceConfig config = DefaultProfile();
    c.configure(config);
    sim::Appliance appliance(config);
    // Time is a plain number of microseconds passed to the appliance, so a step of 60 seconds
    // costs no real waiting.
    std::uint64_t now = 1000000;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
        const Step& step = c.steps[i];
        now += step.afterUs;
        // Runs before the new bytes so that time limits are handled first. A step without bytes
        // depends on this call for its answer, such as the repeated ask after a lone 01.
        appliance.Poll(now);
        // All bytes of a step arrive at the same instant; a pause inside a reply has to be written
        // as two steps.
        for (auto byte : Bytes(step.utility)) appliance.Receive(byte, now);
        std::string answered;
        sim::OutPacket packet;
        // Takes all waiting packets, so an answer cannot leak into the next step. A split reply
        // shows up as 02 6f | 03.
        while (appliance.TakeOutput(packet)) {
            if (!answered.empty()) answered += " | ";
            answered += Hex(std::vector<std::uint8_t>(packet.bytes.begin(), packet.bytes.begin() + packet.length));
        }
        // Does not stop at the first mismatch, so one run shows how the remaining steps went.
        EXPECT_EQ(answered, step.appliance) << "step " << i << ": " << step.utility;
    }
    // Must come before the check, which reads the statistics of a closed session, including images
    // the script left unfinished.
    appliance.EndSession();
    if (c.check) c.check(appliance.Stats(), appliance);
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplianceScript, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
