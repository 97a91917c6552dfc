// The Telnet stream of an RFC 2217 port server, both ways.
#include "platform/net/telnet_codec.h"

#include <cstring>

namespace platform::net {

std::size_t TelnetDecoder::Decode(const std::uint8_t* bytes, std::size_t count, std::uint8_t* data,
                                  TelnetSink& sink) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
        case State::Data:
            if (byte == telnet::Iac) state_ = State::Command;
            else data[out++] = byte;
            break;
        case State::Command:
            if (byte == telnet::Iac) {
                data[out++] = byte;
                state_ = State::Data;
            } else if (byte >= telnet::Will && byte <= telnet::Dont) {
                verb_ = byte;
                state_ = State::Option;
            } else if (byte == telnet::Sb) {
                state_ = State::SubOption;
            } else {
                state_ = State::Data;  // NOP, GA, AYT...: nothing for the line
            }
            break;
        case State::Option:
            sink.Negotiation(verb_, byte);
            state_ = State::Data;
            break;
        case State::SubOption:
            option_ = byte;
            length_ = 0;
            overlong_ = false;
            state_ = State::SubBody;
            break;
        case State::SubBody:
            if (byte == telnet::Iac) state_ = State::SubIac;
            else if (length_ < BodyLimit) body_[length_++] = byte;
            else overlong_ = true;
            break;
        case State::SubIac:
            if (byte == telnet::Iac) {
                if (length_ < BodyLimit) body_[length_++] = byte;
                else overlong_ = true;
                state_ = State::SubBody;
            } else if (byte == telnet::Se) {
                if (!overlong_) sink.Subnegotiation(option_, body_, length_);
                state_ = State::Data;
            } else {
                // Not a valid end: the subnegotiation is dropped, the command read as one.
                state_ = State::Command;
                --i;
            }
            break;
        }
    }
    return out;
}

std::size_t EscapeIac(const std::uint8_t* bytes, std::size_t count, std::uint8_t* out) {
    std::size_t length = 0;
    for (std::size_t i = 0; i < count; ++i) {
        out[length++] = bytes[i];
        if (bytes[i] == telnet::Iac) out[length++] = telnet::Iac;
    }
    return length;
}

std::size_t ComPortCommand(std::uint8_t command, const std::uint8_t* value, std::size_t length, std::uint8_t* out) {
    std::size_t at = 0;
    out[at++] = telnet::Iac;
    out[at++] = telnet::Sb;
    out[at++] = telnet::ComPortOption;
    out[at++] = command;
    at += EscapeIac(value, length, out + at);
    out[at++] = telnet::Iac;
    out[at++] = telnet::Se;
    return at;
}

}  // namespace platform::net
