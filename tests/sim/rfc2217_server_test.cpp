// The simulator's port-server side of Telnet and COM-PORT-OPTION, byte streams in and out.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "rfc2217_server.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using sim::Rfc2217Server;

constexpr std::uint8_t IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240, NOP = 241;
constexpr std::uint8_t BINARY = 0, CPO = 44;

Bytes Sb(std::uint8_t code, Bytes value) {
    Bytes bytes = {IAC, SB, CPO, code};
    for (std::uint8_t byte : value) {
        bytes.push_back(byte);
        if (byte == IAC) bytes.push_back(IAC);
    }
    bytes.insert(bytes.end(), {IAC, SE});
    return bytes;
}

Bytes Join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

struct Output {
    Bytes data, replies;
};

// Feeds `stream` in segments cut at `cuts` (offsets, ascending) to a server that has started.
Output Feed(Rfc2217Server& server, const Bytes& stream, const std::vector<std::size_t>& cuts) {
    Output out;
    std::size_t from = 0;
    std::vector<std::size_t> ends = cuts;
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
        Bytes data(end - from + 1);
        const std::size_t n = server.Receive(stream.data() + from, end - from, data.data(), out.replies);
        out.data.insert(out.data.end(), data.begin(), data.begin() + static_cast<long>(n));
        from = end;
    }
    return out;
}

Output FeedFresh(const Bytes& stream, const std::vector<std::size_t>& cuts, Rfc2217Server& server) {
    Bytes offers;
    server.Start(offers);
    return Feed(server, stream, cuts);
}

// A client's whole session: negotiation, the line settings comflash asks, DTR and RTS
// pulses, and data with 0xFF runs (an image's padding) around Telnet commands.
const Bytes kSession = Join({
    {IAC, WILL, CPO, IAC, DO, BINARY, IAC, WILL, BINARY},
    Sb(1, {0x00, 0x01, 0xC2, 0x00}),  // 115200
    Sb(2, {8}), Sb(3, {1}), Sb(4, {1}), Sb(5, {1}), Sb(5, {14}),
    Sb(5, {8}), Sb(5, {11}),
    {0x01, 0x15, IAC, IAC, IAC, IAC, 0x83, IAC, NOP, 0x12},
    Sb(5, {9}), Sb(5, {12}), Sb(12, {3}),
    {IAC, IAC, IAC, IAC, IAC, IAC, 0x00, IAC, IAC},
});
const Bytes kSessionData = {0x01, 0x15, 0xFF, 0xFF, 0x83, 0x12, 0xFF, 0xFF, 0xFF, 0x00, 0xFF};
// The client's WILL/DO answer the server's offers: only the settings are acknowledged.
const Bytes kSessionReplies = Join({
    Sb(101, {0x00, 0x01, 0xC2, 0x00}), Sb(102, {8}), Sb(103, {1}), Sb(104, {1}), Sb(105, {1}), Sb(105, {14}),
    Sb(105, {8}), Sb(105, {11}), Sb(105, {9}), Sb(105, {12}), Sb(112, {3}),
});

TEST(Rfc2217Server, OffersBinaryBothWaysAndComPortAtTheStart) {
    Rfc2217Server server;
    Bytes offers;
    server.Start(offers);
    EXPECT_EQ(offers, (Bytes{IAC, WILL, 3, IAC, WILL, BINARY, IAC, DO, BINARY, IAC, DO, CPO}));
}

// However the stream is cut into segments (every single cut, byte by byte, pairs of cuts),
// the appliance gets the same bytes and the client the same answers.
TEST(Rfc2217Server, SameResultWhereverTheSegmentsAreCut) {
    Rfc2217Server whole;
    const Output expected = FeedFresh(kSession, {}, whole);
    EXPECT_EQ(expected.data, kSessionData);
    EXPECT_EQ(expected.replies, kSessionReplies);
    std::vector<std::vector<std::size_t>> cutSets;
    for (std::size_t at = 1; at < kSession.size(); ++at) cutSets.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < kSession.size(); ++at) everyByte.push_back(at);
    cutSets.push_back(everyByte);
    for (std::size_t a = 1; a < kSession.size(); a += 3)
        for (std::size_t b = a + 1; b < kSession.size(); b += 5) cutSets.push_back({a, b});
    for (const auto& cuts : cutSets) {
        Rfc2217Server server;
        const Output got = FeedFresh(kSession, cuts, server);
        ASSERT_EQ(got.data, expected.data) << "cut at " << cuts.front() << " (" << cuts.size() << " cuts)";
        ASSERT_EQ(got.replies, expected.replies) << "cut at " << cuts.front() << " (" << cuts.size() << " cuts)";
        ASSERT_EQ(server.Settings().modemLines, whole.Settings().modemLines);
    }
}

TEST(Rfc2217Server, RecordsWhatTheClientSetAndEveryModemLineInOrder) {
    Rfc2217Server server;
    FeedFresh(kSession, {}, server);
    const sim::ClientLineSettings& set = server.Settings();
    EXPECT_EQ(set.baud, 115200);
    EXPECT_EQ(set.dataSize, 8);
    EXPECT_STREQ(sim::ParityName(set.parity), "none");
    EXPECT_STREQ(sim::StopSizeName(set.stopSize), "1");
    EXPECT_STREQ(sim::FlowControlName(set.flowOut), "none");
    EXPECT_STREQ(sim::FlowControlName(set.flowIn), "none");
    EXPECT_EQ(set.modemLines, (std::vector<std::string>{"DTR on", "RTS on", "DTR off", "RTS off"}));
    EXPECT_EQ(set.purges, 1);
    EXPECT_TRUE(server.BinaryIn());
    EXPECT_TRUE(server.BinaryOut());
    EXPECT_TRUE(server.ComPortAgreed());
}

struct StreamCase {
    const char* name;
    Bytes in;
    Bytes data;     // to the appliance
    Bytes replies;  // to the client
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

const StreamCase kStreamCases[] = {
    {"PlainBytesPassThrough", {0x01, 0x13, 0x00, 0xFE}, {0x01, 0x13, 0x00, 0xFE}, {}},
    {"DoubledFfIsOneByte", {IAC, IAC}, {0xFF}, {}},
    {"RunOfFfs", {IAC, IAC, IAC, IAC, IAC, IAC, IAC, IAC}, {0xFF, 0xFF, 0xFF, 0xFF}, {}},
    {"CommandsAmidDataAreStripped", {0x41, IAC, NOP, 0x42, IAC, 246, 0x43}, {0x41, 0x42, 0x43}, {}},
    {"StraySeIsStripped", {IAC, SE, 0x01}, {0x01}, {}},
    {"BaudAnswered", Sb(1, {0x00, 0x01, 0xC2, 0x00}), {}, Sb(101, {0x00, 0x01, 0xC2, 0x00})},
    {"BaudQuestionAnsweredWithTheCurrent", Sb(1, {0, 0, 0, 0}), {}, Sb(101, {0x00, 0x01, 0xC2, 0x00})},
    {"BaudWithFfBytesUndoubledAndDoubledAgain", Sb(1, {0x00, 0x00, 0xFF, 0xFF}), {}, Sb(101, {0x00, 0x00, 0xFF, 0xFF})},
    {"DataSizeParityStopSize", Join({Sb(2, {7}), Sb(3, {3}), Sb(4, {2})}), {},
     Join({Sb(102, {7}), Sb(103, {3}), Sb(104, {2})})},
    {"ControlSettingsEchoed", Join({Sb(5, {1}), Sb(5, {8}), Sb(5, {12})}), {},
     Join({Sb(105, {1}), Sb(105, {8}), Sb(105, {12})})},
    {"ControlQuestionsAnsweredWithTheState", Join({Sb(5, {8}), Sb(5, {7}), Sb(5, {10}), Sb(5, {0}), Sb(5, {13})}), {},
     Join({Sb(105, {8}), Sb(105, {8}), Sb(105, {12}), Sb(105, {1}), Sb(105, {14})})},
    {"PurgeAndMasks", Join({Sb(12, {1}), Sb(10, {0}), Sb(11, {0xFF})}), {},
     Join({Sb(112, {1}), Sb(110, {0}), Sb(111, {0xFF})})},
    {"SignatureAskedFor", Sb(0, {}), {}, Sb(100, {'c', 'o', 'm', 'f', 'l', 'a', 's', 'h', '-', 's', 'i', 'm'})},
    {"ClientSignatureNeedsNoAnswer", Sb(0, {'x'}), {}, {}},
    {"OtherOptionsSubnegotiationIgnored", {IAC, SB, 24, 1, IAC, SE, 0x05}, {0x05}, {}},
    {"UnsupportedOptionsRefused", {IAC, WILL, 24, IAC, DO, 1}, {}, {IAC, DONT, 24, IAC, WONT, 1}},
    {"AgreedOptionsRepeatedAreNotAnswered", {IAC, WILL, CPO, IAC, DO, BINARY, IAC, WILL, BINARY}, {}, {}},
    {"ClientsDoComPortAnswered", {IAC, DO, CPO}, {}, {IAC, WILL, CPO}},
    {"BinaryWithdrawnIsAcknowledged", {IAC, DONT, BINARY, IAC, WONT, BINARY}, {}, {IAC, WONT, BINARY, IAC, DONT, BINARY}},
    {"AgreedThenWithdrawnIsAcknowledged", {IAC, DO, CPO, IAC, DONT, CPO}, {}, {IAC, WILL, CPO, IAC, WONT, CPO}},
    {"SubnegotiationCutShortByACommand", {IAC, SB, CPO, 1, 0, IAC, WILL, 24, 0x07}, {0x07}, {IAC, DONT, 24}},
    {"OverlongSubnegotiationDropped", Join({{IAC, SB, CPO, 5}, Bytes(100, 8), {IAC, SE, 0x09}}), {0x09}, {}},
};

class Rfc2217Stream : public ::testing::TestWithParam<StreamCase> {};

// Each case after a client agreed to every offer of the server.
TEST_P(Rfc2217Stream, GivesTheApplianceItsBytesAndTheClientItsAnswers) {
    const StreamCase& c = GetParam();
    Rfc2217Server server;
    Output warmUp = FeedFresh({IAC, DO, 3, IAC, DO, BINARY, IAC, WILL, BINARY, IAC, WILL, CPO}, {}, server);
    EXPECT_EQ(warmUp.replies, Bytes{});
    const Output got = Feed(server, c.in, {});
    EXPECT_EQ(got.data, c.data);
    EXPECT_EQ(got.replies, c.replies);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rfc2217Stream, ::testing::ValuesIn(kStreamCases),
                         [](const ::testing::TestParamInfo<StreamCase>& info) { return std::string(info.param.name); });

// A refusal answers the offer: nothing is sent back, and a repeated refusal is not answered either.
TEST(Rfc2217Server, ARefusedOfferIsNotAnswered) {
    Rfc2217Server server;
    const Output got = FeedFresh({IAC, DONT, BINARY, IAC, WONT, BINARY, IAC, DONT, BINARY, IAC, WONT, CPO}, {}, server);
    EXPECT_EQ(got.replies, Bytes{});
    EXPECT_FALSE(server.BinaryOut());
    EXPECT_FALSE(server.ComPortAgreed());
}

TEST(Rfc2217Server, EscapeDoublesEveryFf) {
    const std::vector<std::pair<Bytes, Bytes>> cases = {
        {{}, {}},
        {{0x03, 0x13, 0x00, 0xFF}, {0x03, 0x13, 0x00, 0xFF, 0xFF}},
        {{0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
        {{0xFE, 0x00, 0xFF, 0x01}, {0xFE, 0x00, 0xFF, 0xFF, 0x01}},
    };
    for (const auto& [in, want] : cases) {
        Bytes out(2 * in.size() + 1);
        out.resize(Rfc2217Server::Escape(in.data(), in.size(), out.data()));
        EXPECT_EQ(out, want);
        // And back: the server's own decoder takes it as the data it was.
        Rfc2217Server server;
        EXPECT_EQ(FeedFresh(out, {}, server).data, in);
    }
}

TEST(Rfc2217Server, ANewConnectionStartsTheOptionsOverAndKeepsTheRecord) {
    Rfc2217Server server;
    FeedFresh(kSession, {}, server);
    Bytes offers;
    server.Start(offers);
    EXPECT_FALSE(server.BinaryIn());
    const Output again = Feed(server, Join({{IAC, WILL, CPO}, Sb(5, {8})}), {});
    EXPECT_EQ(again.replies, Sb(105, {8}));  // WILL answers the new offer of DO COM-PORT-OPTION
    EXPECT_EQ(server.Settings().modemLines.size(), 5u);
    EXPECT_EQ(server.Settings().modemLines.back(), "DTR on");
}

TEST(Rfc2217Server, ModemLinesKeptAreBounded) {
    Rfc2217Server server;
    Bytes offers;
    server.Start(offers);
    const Bytes pulse = Join({Sb(5, {8}), Sb(5, {9})});
    for (int i = 0; i < 3000; ++i) Feed(server, pulse, {});
    EXPECT_EQ(server.Settings().modemLines.size(), Rfc2217Server::kKeptModemLines);
    EXPECT_EQ(server.Settings().modemLinesNotKept, 6000 - static_cast<long>(Rfc2217Server::kKeptModemLines));
}

}  // namespace
