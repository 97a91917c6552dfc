#include "rfc2217_server.h"

namespace sim {
namespace {

// Client to server codes of COM-PORT-OPTION; the server answers with code + 100.
constexpr std::uint8_t kSignature = 0, kSetBaud = 1, kSetDataSize = 2, kSetParity = 3, kSetStopSize = 4,
                       kSetControl = 5, kFlowSuspend = 8, kFlowResume = 9, kSetLineStateMask = 10,
                       kSetModemStateMask = 11, kPurgeData = 12;
constexpr std::uint8_t kAnswerOffset = 100;
constexpr char kServerSignature[] = "comflash-sim";

}  // namespace

Rfc2217Server::Rfc2217Server() = default;

bool Rfc2217Server::Supported(std::uint8_t option) {
    return option == kBinary || option == kSuppressGoAhead || option == kComPort;
}

void Rfc2217Server::Start(std::vector<std::uint8_t>& replies) {
    state_ = State::Data;
    sbLength_ = 0;
    sbTooLong_ = false;
    for (int i = 0; i < 256; ++i) us_[i] = him_[i] = askedWill_[i] = askedDo_[i] = false;
    dtr_ = rts_ = break_ = false;
    const std::uint8_t offers[][2] = {{kWill, kSuppressGoAhead}, {kWill, kBinary}, {kDo, kBinary}, {kDo, kComPort}};
    for (const auto& offer : offers) {
        (offer[0] == kWill ? askedWill_ : askedDo_)[offer[1]] = true;
        replies.insert(replies.end(), {kIac, offer[0], offer[1]});
    }
}

std::size_t Rfc2217Server::Escape(const std::uint8_t* bytes, std::size_t length, std::uint8_t* out) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < length; ++i) {
        out[n++] = bytes[i];
        if (bytes[i] == kIac) out[n++] = kIac;
    }
    return n;
}

std::size_t Rfc2217Server::Receive(const std::uint8_t* bytes, std::size_t length, std::uint8_t* data,
                                   std::vector<std::uint8_t>& replies) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < length; ++i) {
        const std::uint8_t byte = bytes[i];
        switch (state_) {
            case State::Data:
                if (byte == kIac) state_ = State::Iac;
                else data[count++] = byte;
                break;
            case State::Iac:
                if (byte == kIac) {
                    data[count++] = byte;
                    state_ = State::Data;
                } else if (byte >= kWill && byte <= kDont) {
                    command_ = byte;
                    state_ = State::Option;
                } else if (byte == kSb) {
                    sbLength_ = 0;
                    sbTooLong_ = false;
                    state_ = State::Sb;
                } else {
                    ++settings_.telnetCommands;  // NOP, AYT, a stray SE, ...: nothing to do
                    state_ = State::Data;
                }
                break;
            case State::Option:
                Command(command_, byte, replies);
                state_ = State::Data;
                break;
            case State::Sb:
            case State::SbData:
                if (byte == kIac) {
                    state_ = State::SbIac;
                } else if (sbLength_ < sizeof sb_) {
                    sb_[sbLength_++] = byte;
                    state_ = State::SbData;
                } else {
                    sbTooLong_ = true;
                }
                break;
            case State::SbIac:
                if (byte == kIac) {
                    if (sbLength_ < sizeof sb_) sb_[sbLength_++] = byte;
                    else sbTooLong_ = true;
                    state_ = State::SbData;
                } else if (byte == kSe) {
                    ++settings_.telnetCommands;
                    if (!sbTooLong_) Subnegotiation(replies);
                    state_ = State::Data;
                } else {
                    // A subnegotiation cut short by another command: dropped, the command taken.
                    state_ = State::Iac;
                    --i;
                }
                break;
        }
    }
    return count;
}

// Answers only what changes the state, so that two sides never echo each other for ever.
void Rfc2217Server::Command(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies) {
    ++settings_.telnetCommands;
    const bool yes = command == kWill || command == kDo;
    bool* agreed = (command == kWill || command == kWont) ? him_ : us_;
    bool* asked = (command == kWill || command == kWont) ? askedDo_ : askedWill_;
    const std::uint8_t accept = (command == kWill || command == kWont) ? kDo : kWill;
    const std::uint8_t refuse = (command == kWill || command == kWont) ? kDont : kWont;
    if (yes && !Supported(option)) {
        replies.insert(replies.end(), {kIac, refuse, option});
        return;
    }
    if (yes && !agreed[option]) {
        agreed[option] = true;
        if (!asked[option]) replies.insert(replies.end(), {kIac, accept, option});
    } else if (!yes && (agreed[option] || asked[option])) {
        agreed[option] = false;
        if (!asked[option]) replies.insert(replies.end(), {kIac, refuse, option});
    }
    asked[option] = false;
}

void Rfc2217Server::Answer(std::uint8_t code, const std::uint8_t* value, std::size_t length,
                           std::vector<std::uint8_t>& replies) {
    replies.insert(replies.end(), {kIac, kSb, kComPort, static_cast<std::uint8_t>(code + kAnswerOffset)});
    for (std::size_t i = 0; i < length; ++i) {
        replies.push_back(value[i]);
        if (value[i] == kIac) replies.push_back(kIac);
    }
    replies.insert(replies.end(), {kIac, kSe});
}

void Rfc2217Server::RecordModemLine(const char* text) {
    if (settings_.modemLines.size() < kKeptModemLines) settings_.modemLines.emplace_back(text);
    else ++settings_.modemLinesNotKept;
}

// SET-CONTROL: a question (0, 4, 7, 10, 13) is answered with the state; a setting is taken and
// acknowledged as given.
void Rfc2217Server::Control(std::uint8_t value, std::uint8_t& answer) {
    answer = value;
    switch (value) {
        case 0: answer = flowOut_; break;
        case 1: case 2: case 3: case 17: case 19: settings_.flowOut = flowOut_ = value; break;
        case 4: answer = break_ ? 5 : 6; break;
        case 5: case 6: break_ = value == 5; break;
        case 7: answer = dtr_ ? 8 : 9; break;
        case 8: case 9:
            dtr_ = value == 8;
            RecordModemLine(dtr_ ? "DTR on" : "DTR off");
            break;
        case 10: answer = rts_ ? 11 : 12; break;
        case 11: case 12:
            rts_ = value == 11;
            RecordModemLine(rts_ ? "RTS on" : "RTS off");
            break;
        case 13: answer = flowIn_; break;
        case 14: case 15: case 16: case 18: settings_.flowIn = flowIn_ = value; break;
        default: break;
    }
}

void Rfc2217Server::Subnegotiation(std::vector<std::uint8_t>& replies) {
    if (sbLength_ < 2 || sb_[0] != kComPort) return;  // another option's, or no command
    const std::uint8_t code = sb_[1];
    const std::uint8_t* value = sb_ + 2;
    const std::size_t length = sbLength_ - 2;
    std::uint8_t answer = length ? value[0] : 0;
    switch (code) {
        case kSignature:
            // The client's own signature needs no answer; an empty one asks for ours.
            if (length == 0)
                Answer(code, reinterpret_cast<const std::uint8_t*>(kServerSignature), sizeof kServerSignature - 1,
                       replies);
            return;
        case kSetBaud: {
            if (length != 4) return;
            const long asked = (static_cast<long>(value[0]) << 24) | (value[1] << 16) | (value[2] << 8) | value[3];
            if (asked != 0) settings_.baud = baud_ = asked;
            const std::uint8_t now[4] = {static_cast<std::uint8_t>(baud_ >> 24), static_cast<std::uint8_t>(baud_ >> 16),
                                         static_cast<std::uint8_t>(baud_ >> 8), static_cast<std::uint8_t>(baud_)};
            Answer(code, now, 4, replies);
            return;
        }
        case kSetDataSize:
        case kSetParity:
        case kSetStopSize: {
            if (length != 1) return;
            std::uint8_t& current = code == kSetDataSize ? dataSize_ : code == kSetParity ? parity_ : stopSize_;
            int& recorded = code == kSetDataSize ? settings_.dataSize
                            : code == kSetParity ? settings_.parity
                                                 : settings_.stopSize;
            if (value[0] != 0) recorded = current = value[0];
            Answer(code, &current, 1, replies);
            return;
        }
        case kSetControl:
            if (length != 1) return;
            Control(value[0], answer);
            Answer(code, &answer, 1, replies);
            return;
        case kFlowSuspend:
        case kFlowResume:
            Answer(code, nullptr, 0, replies);
            return;
        case kSetLineStateMask:
        case kSetModemStateMask:
            if (length != 1) return;
            (code == kSetLineStateMask ? lineMask_ : modemMask_) = value[0];
            Answer(code, value, 1, replies);
            return;
        case kPurgeData:
            if (length != 1) return;
            ++settings_.purges;
            Answer(code, value, 1, replies);
            return;
        default:
            return;  // notifications are the server's to send, not to receive
    }
}

const char* ParityName(int code) {
    static const char* const kNames[] = {"none", "odd", "even", "mark", "space"};
    return code >= 1 && code <= 5 ? kNames[code - 1] : "unknown";
}

const char* StopSizeName(int code) {
    switch (code) {
        case 1: return "1";
        case 2: return "2";
        case 3: return "1.5";
        default: return "unknown";
    }
}

const char* FlowControlName(int code) {
    switch (code) {
        case 1: case 14: return "none";
        case 2: case 15: return "xon/xoff";
        case 3: case 16: return "hardware";
        case 17: return "dcd";
        case 18: return "dtr";
        case 19: return "dsr";
        default: return "unknown";
    }
}

}  // namespace sim
