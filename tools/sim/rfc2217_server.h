// The port server's side of Telnet with COM-PORT-OPTION (RFC 2217), without I/O: bytes from
// the client in, the data for the appliance and the answers for the client out. It agrees to
// BINARY both ways and to COM-PORT-OPTION, acknowledges every setting as asked and records
// what the client set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

// What the clients set, over all their connections; 0 where nothing was set.
struct ClientLineSettings {
    long baud = 0;
    int dataSize = 0;
    int parity = 0;    // RFC 2217 codes: 1 none, 2 odd, 3 even, 4 mark, 5 space
    int stopSize = 0;  // 1, 2, 3 (1.5)
    int flowOut = 0;   // SET-CONTROL codes 1 none, 2 XON/XOFF, 3 hardware, 17 DCD, 19 DSR
    int flowIn = 0;    // 14 none, 15 XON/XOFF, 16 hardware, 18 DTR
    std::vector<std::string> modemLines;  // "DTR on", "RTS off", ... in the order set
    long modemLinesNotKept = 0;
    int purges = 0;
    long telnetCommands = 0;  // commands and subnegotiations seen, every kind
};

class Rfc2217Server {
public:
    static constexpr std::uint8_t kIac = 255, kDont = 254, kDo = 253, kWont = 252, kWill = 251, kSb = 250,
                                  kSe = 240;
    static constexpr std::uint8_t kBinary = 0, kSuppressGoAhead = 3, kComPort = 44;
    static constexpr std::size_t kKeptModemLines = 4096;

    Rfc2217Server();

    // A new connection: the option state starts over (the record stays) and `replies` gets
    // the server's offers.
    void Start(std::vector<std::uint8_t>& replies);
    // Takes bytes from the client. The appliance's bytes go to `data` (room for `length`
    // bytes), their count is returned; answers for the client are appended to `replies`.
    std::size_t Receive(const std::uint8_t* bytes, std::size_t length, std::uint8_t* data,
                        std::vector<std::uint8_t>& replies);
    // The appliance's bytes as sent on a Telnet connection (0xFF doubled) into `out`, which
    // has room for 2 * length; the count written.
    static std::size_t Escape(const std::uint8_t* bytes, std::size_t length, std::uint8_t* out);

    const ClientLineSettings& Settings() const { return settings_; }
    bool BinaryIn() const { return him_[kBinary]; }
    bool BinaryOut() const { return us_[kBinary]; }
    bool ComPortAgreed() const { return him_[kComPort] || us_[kComPort]; }

private:
    enum class State { Data, Iac, Option, Sb, SbData, SbIac };

    void Command(std::uint8_t command, std::uint8_t option, std::vector<std::uint8_t>& replies);
    void Subnegotiation(std::vector<std::uint8_t>& replies);
    void Control(std::uint8_t value, std::uint8_t& answer);
    void Answer(std::uint8_t code, const std::uint8_t* value, std::size_t length, std::vector<std::uint8_t>& replies);
    void RecordModemLine(const char* text);
    static bool Supported(std::uint8_t option);

    State state_ = State::Data;
    std::uint8_t command_ = 0;
    std::uint8_t sb_[64] = {};
    std::size_t sbLength_ = 0;
    bool sbTooLong_ = false;
    bool us_[256] = {}, him_[256] = {};          // agreed: we will, the client will
    bool askedWill_[256] = {}, askedDo_[256] = {};  // our offers not answered yet

    // The line as the client last left it, for its questions (code 0 of each setting).
    long baud_ = 115200;
    std::uint8_t dataSize_ = 8, parity_ = 1, stopSize_ = 1, flowOut_ = 1, flowIn_ = 14;
    bool dtr_ = false, rts_ = false, break_ = false;
    std::uint8_t lineMask_ = 0, modemMask_ = 0;
    ClientLineSettings settings_;
};

const char* ParityName(int code);
const char* StopSizeName(int code);
const char* FlowControlName(int code);

}  // namespace sim
