// The Telnet stream of a port server: whatever the segments, the data comes
// out whole and nothing else does; commands reach the sink once each.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/net/telnet_codec.h"

namespace {

using namespace platform::net;
using Bytes = std::vector<std::uint8_t>;
constexpr std::uint8_t I = telnet::Iac;

// Writes every callback into one string, so a single comparison checks order, count and content.
// Bytes appear in decimal: a body byte of 0xc2 becomes "194,".
struct Recorder final : TelnetSink {
    std::string said;
    void Negotiation(std::uint8_t verb, std::uint8_t option) override {
        said += "N" + std::to_string(verb) + "/" + std::to_string(option) + ";";
    }
    void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t length) override {
        said += "S" + std::to_string(option) + ":";
        for (std::size_t i = 0; i < length; ++i) said += std::to_string(body[i]) + ",";
        said += ";";
    }
};

// The stream cut into segments at `cuts` (offsets, ascending).
Bytes Decode(const Bytes& stream, const std::vector<std::size_t>& cuts, Recorder& sink) {
    // One decoder serves all the segments, because a command split by a cut can only be finished
    // from the state kept between calls.
    TelnetDecoder decoder;
    Bytes data;
    // Decode is not told this size, so no segment of a test may carry more than 512 bytes of data.
    std::uint8_t out[512];
    std::size_t at = 0;
    std::vector<std::size_t> ends = cuts;
    // The end of the stream closes the last segment, so an empty list of cuts decodes everything
    // in one call.
    ends.push_back(stream.size());
    for (std::size_t end : ends) {
        const std::size_t got = decoder.Decode(stream.data() + at, end - at, out, sink);
        data.insert(data.end(), out, out + got);
        at = end;
    }
    return data;
}

TEST(TelnetCodec, EveryStreamDecodesAlikeWhereverItIsCut) {
    struct Case {
        const char* what;
        Bytes stream;
        Bytes data;
        std::string said;
    };
    const Case cases[] = {
        {"plain bytes", {0x13, 0x11, 0x00, 0x7f}, {0x13, 0x11, 0x00, 0x7f}, ""},
        {"doubled 0xFF run", {1, I, I, I, I, I, I, 2}, {1, 0xff, 0xff, 0xff, 2}, ""},
        {"negotiations between data", {1, I, telnet::Do, 0, 2, I, telnet::Will, 44, 3}, {1, 2, 3},
         "N253/0;N251/44;"},
        {"a baud rate answer", {I, telnet::Sb, 44, 101, 0, 1, 0xc2, 0, I, telnet::Se, 9}, {9},
         "S44:101,0,1,194,0,;"},
        {"0xFF doubled inside a subnegotiation", {I, telnet::Sb, 44, 101, I, I, 0, 0, 1, I, telnet::Se},
         {},
         "S44:101,255,0,0,1,;"},
        {"modem state notification", {7, I, telnet::Sb, 44, 107, 0x30, I, telnet::Se, 8}, {7, 8}, "S44:107,48,;"},
        {"NOP and go-ahead", {I, 241, 5, I, 249, 6}, {5, 6}, ""},
        {"a cut-off subnegotiation is dropped", {I, telnet::Sb, 44, 1, 2, I, telnet::Do, 1, 4}, {4}, "N253/1;"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whole, then cut once at every offset, then byte by byte.
        std::vector<std::vector<std::size_t>> cutSets = {{}};
        // Offsets run from 1 to size - 1, so no segment is empty. A stream of four bytes is cut at
        // 1, at 2 and at 3, and then at all three together.
        for (std::size_t at = 1; at < c.stream.size(); ++at) cutSets.push_back({at});
        std::vector<std::size_t> every;
        for (std::size_t at = 1; at < c.stream.size(); ++at) every.push_back(at);
        cutSets.push_back(every);
        for (const auto& cuts : cutSets) {
            Recorder sink;
            EXPECT_EQ(Decode(c.stream, cuts, sink), c.data) << cuts.size() << " cuts";
            EXPECT_EQ(sink.said, c.said);
        }
    }
}

// Both cuts fall inside the body, so the decoder has to go on discarding across calls and still
// notice the end marker. Only then does 0x55 come out as data; the sink hears nothing, not even a
// shortened body.
TEST(TelnetCodec, AnOverlongSubnegotiationIsDroppedWithoutOverrun) {
    Bytes stream = {I, telnet::Sb, 44, 106};
    stream.insert(stream.end(), 10000, 0x42);
    stream.insert(stream.end(), {I, telnet::Se, 0x55});
    Recorder sink;
    EXPECT_EQ(Decode(stream, {100, 5000}, sink), Bytes{0x55});
    EXPECT_EQ(sink.said, "");
}

TEST(TelnetCodec, EscapingDoublesEachIacAndDecodesBack) {
    Bytes image(600);
    // The first 300 bytes wrap at 256, so 0xFF occurs among them once, at index 255.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i < 300 ? i : 0xff);
    // Sized for the worst case, where every byte is doubled, then shrunk to the length EscapeIac
    // returns.
    Bytes escaped(2 * image.size());
    escaped.resize(EscapeIac(image.data(), image.size(), escaped.data()));
    EXPECT_EQ(escaped.size(), image.size() + 300 + 1);  // the 0xFF of 0..299 and the 300 of the tail
    Recorder sink;
    // The first 300 image bytes escape to 301, so the cuts at 301, 302 and 303 split the tail's
    // first doubled pair between two segments. The last segment holds 299 pairs.
    EXPECT_EQ(Decode(escaped, {301, 302, 303}, sink), image);
    EXPECT_EQ(sink.said, "");

    std::uint8_t command[16];
    const std::uint8_t baud[4] = {0, 0, 0xff, 0xff};
    const std::size_t length = ComPortCommand(comport::SetBaudRate, baud, 4, command);
    EXPECT_EQ(Bytes(command, command + length), (Bytes{I, telnet::Sb, 44, 1, 0, 0, I, I, I, I, I, telnet::Se}));
}

}  // namespace
