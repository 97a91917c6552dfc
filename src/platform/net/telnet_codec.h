#pragma once
#include <cstddef>
#include <cstdint>

namespace platform::net {

// Telnet's bytes (RFC 854) and the COM port option's (RFC 2217).
namespace telnet {
constexpr std::uint8_t Se = 240;
constexpr std::uint8_t Sb = 250;
constexpr std::uint8_t Will = 251;
constexpr std::uint8_t Wont = 252;
constexpr std::uint8_t Do = 253;
constexpr std::uint8_t Dont = 254;
constexpr std::uint8_t Iac = 255;
constexpr std::uint8_t Binary = 0;
constexpr std::uint8_t ComPortOption = 44;
}  // namespace telnet

namespace comport {
constexpr std::uint8_t SetBaudRate = 1;
constexpr std::uint8_t SetDataSize = 2;
constexpr std::uint8_t SetParity = 3;
constexpr std::uint8_t SetStopSize = 4;
constexpr std::uint8_t SetControl = 5;
constexpr std::uint8_t PurgeData = 12;
constexpr std::uint8_t ServerOffset = 100;  // the server's answer to command c is c + 100
constexpr std::uint8_t ParityNone = 1;
constexpr std::uint8_t StopOne = 1;
constexpr std::uint8_t OutboundNoFlow = 1;
constexpr std::uint8_t DtrOn = 8;
constexpr std::uint8_t DtrOff = 9;
constexpr std::uint8_t RtsOn = 11;
constexpr std::uint8_t RtsOff = 12;
constexpr std::uint8_t InboundNoFlow = 14;
constexpr std::uint8_t PurgeReceive = 1;
constexpr std::uint8_t PurgeTransmit = 2;
constexpr std::uint8_t PurgeBoth = 3;
}  // namespace comport

// What the decoder found besides data.
class TelnetSink {
public:
    virtual ~TelnetSink() = default;
    // WILL, WONT, DO or DONT `option`.
    virtual void Negotiation(std::uint8_t verb, std::uint8_t option) = 0;
    // IAC SB option body IAC SE, the body undoubled; a body longer than
    // TelnetDecoder::BodyLimit is dropped whole.
    virtual void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t length) = 0;
};

// The receiving side of a Telnet stream: data bytes out, commands to the
// sink. Keeps its state between calls, so a command may be cut anywhere.
class TelnetDecoder {
public:
    static constexpr std::size_t BodyLimit = 64;
    // Takes all `count` bytes; the data among them goes to `data` (room for
    // `count` bytes at least). Returns how many data bytes.
    std::size_t Decode(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data, TelnetSink& sink);
    void Reset() { *this = TelnetDecoder{}; }

private:
    enum class State : std::uint8_t { Data, Command, Option, SubOption, SubBody, SubIac };
    State state_ = State::Data;
    std::uint8_t verb_ = 0;
    std::uint8_t option_ = 0;
    bool overlong_ = false;
    std::size_t length_ = 0;
    std::uint8_t body_[BodyLimit] = {};
};

// `count` data bytes with each 0xFF doubled into `out` (room for 2 * count).
// Returns the length written.
std::size_t EscapeIac(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out);

// IAC SB COM-PORT-OPTION command value... IAC SE into `out` (room for
// 6 + 2 * length), the value's 0xFF doubled. Returns the length written.
std::size_t ComPortCommand(std::uint8_t command, const std::uint8_t* value, std::size_t length, std::uint8_t* out);

}  // namespace platform::net
