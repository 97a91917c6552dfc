// NetworkCommDevice: the comm device of a port server, over one TCP
// connection: raw bytes (socket://) or Telnet with the COM port option
// (rfc2217://), whose line settings it sets and checks.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/debug_output.h"
#include "platform/net/telnet_codec.h"
#include "platform/network_port.h"
#include "platform/port_name.h"
#include "platform/tcp_connection.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;
using net::TelnetDecoder;
namespace telnet = net::telnet;
namespace comport = net::comport;

// One budget for all connection attempts of an Open, retries included. Negotiate's own limits are
// not cut to it and come on top.
constexpr unsigned ConnectLimitMs = 5000;
// A server that says nothing to the COM port option is no RFC 2217 server.
constexpr int OptionLimitMs = 2000;
// Limits each setting's answer on its own, and in Negotiate the wait for all six opening settings
// together.
constexpr int AnswerLimitMs = 500;
// As a local line that hung up: a wait on a lost connection pauses first.
constexpr int LostBackOffMs = 200;
constexpr int UnreadRecheckMs = 50;
// Once the ring is full nothing more is received, so TCP's own flow control holds the server back
// and no byte is dropped.
constexpr std::size_t RingSize = 4096;
constexpr std::size_t ChunkSize = 1024;
constexpr std::size_t OutboxSize = 512;
// Chunks one pump takes at most, so a flood cannot hold the lock for long.
constexpr int PumpChunks = 8;
// 115200 is 0x0001C200, so Negotiate sends it as the bytes 00 01 C2 00, highest first.
constexpr std::uint32_t LineBaud = 115200;
// A connection dropped during its open is made again after this pause.
constexpr int RetryPauseMs = 100;
// How long a raw connection is watched for the server dropping it at once.
constexpr int RawSettleMs = 100;

// What the port server is asked to set, each answered on its own.
enum Setting : int { Baud, DataSize, Parity, StopSize, FlowOut, FlowIn, Dtr, Rts, PurgeSetting, SettingCount };
// Indexed by Setting, so a new enumerator needs its text at the same place here.
const char* const SettingNames[SettingCount] = {"SET-BAUDRATE",          "SET-DATASIZE",
                                                "SET-PARITY",            "SET-STOPSIZE",
                                                "SET-CONTROL (outbound flow)", "SET-CONTROL (inbound flow)",
                                                "SET-CONTROL (DTR)",     "SET-CONTROL (RTS)",
                                                "PURGE-DATA"};

// The setting a SET-CONTROL value belongs to.
int ControlSetting(std::uint8_t value) {
    // The ranges are tested upwards, each test relying on the ones before it: 8 is past 3 and 6,
    // so it falls under 9 and belongs to Dtr.
    if (value <= 3 || (value >= 17 && value <= 19)) return FlowOut;
    if (value <= 6) return -1;  // BREAK
    if (value <= 9) return Dtr;
    if (value <= 12) return Rts;
    if (value <= 16) return FlowIn;
    return -1;
}

// The state of one write. The data is twice Capacity because escaping can double every byte. The
// length and done fields count escaped bytes while count is what the caller handed over: three
// bytes with one 0xFF among them give length 4 and count 3.
struct NetTransfer final : CommTransfer {
    std::uint8_t data[2 * Capacity];
    std::uint32_t length = 0;  // escaped bytes to send
    std::uint32_t done = 0;
    std::uint32_t count = 0;  // the caller's bytes
    bool busy = false;
    // The session the write was started in. After a close or a new open the numbers differ, and
    // the record no longer counts as busy.
    unsigned session = 0;
};

// Pump runs under receiveLock_ and its Telnet replies take sendLock_, so the lock order is
// receiveLock_ first, then sendLock_. Neither lock is recursive: code that holds sendLock_ must
// not take receiveLock_, and SendSetting must not be called with either held.
class NetworkCommDevice final : public NetworkPortDevice, private net::TelnetSink {
public:
    NetworkCommDevice() : connection_(CreateTcpConnection()) {}
    ~NetworkCommDevice() override { Close(); }

    bool SetPortName(const char* name) override {
        // A missing answer is said once for the port, not at each of the run's opens.
        if (std::strcmp(name_, name != nullptr ? name : "") != 0) std::memset(told_, 0, sizeof told_);
        std::snprintf(name_, sizeof name_, "%s", name != nullptr ? name : "");
        char reason[96];
        // The parse has to be the left operand: it fills address_, whose scheme the right operand
        // reads. For any other scheme the result is false, and a later Open fails with
        // BadPortName.
        return ParsePortName(name, address_, reason, sizeof reason) == PortScheme::Rfc2217 ||
               address_.scheme == PortScheme::Socket;
    }
    bool Usable() const { return connection_ != nullptr; }

    std::unique_ptr<CommTransfer> CreateTransfer() override { return std::make_unique<NetTransfer>(); }
    CommOpenResult Open(int port) override;
    bool IsOpen() const override { return open_.load(); }
    void Close() override;

    int SetEventMask(std::uint32_t mask) override {
        // The mask goes in before the flag, so a wait that has cleared the flag finds the new mask
        // when it next loads it. The wake ends a wait already sleeping on the connection.
        mask_.store(mask);
        maskChanged_.store(true);
        if (connection_) connection_->Wake();
        return IsOpen() ? 1 : 0;
    }
    int WaitEvent(std::uint32_t* events) override;
    void CancelWait() override {
        // Shares the flag with SetEventMask: the wait returns 1 with no events. If no wait is
        // under way, the next one returns so at once.
        maskChanged_.store(true);
        if (connection_) connection_->Wake();
    }
    int SetQueueSizes(std::uint32_t, std::uint32_t) override { return IsOpen() ? 1 : 0; }
    int Purge(std::uint32_t flags) override;
    int SetTimeouts(const CommTimeouts&) override { return IsOpen() ? 1 : 0; }
    int ClearErrors(std::uint32_t* errors, CommStatus* status) override;
    int GetLineSettings(CommLineSettings& settings) override {
        if (!IsOpen()) return 0;
        // Answered from the copy kept here; the server is not asked.
        settings = current_;
        return 1;
    }
    int SetLineSettings(const CommLineSettings& settings) override;
    int SetControlLines(const CommLineSettings& settings) override;

    CommIo StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                      std::uint32_t* written) override;
    CommIo StartRead(CommTransfer& record, std::uint8_t* buffer, std::uint32_t count,
                     std::uint32_t* read) override;
    CommIo PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t*) override;
    CommIo WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) override;
    bool TransferBusy(CommTransfer& record) override {
        auto& transfer = static_cast<NetTransfer&>(record);
        return transfer.busy && transfer.session == session_.load();
    }
    void CancelTransfer(CommTransfer& record) override { static_cast<NetTransfer&>(record).busy = false; }

private:
    bool Telnet() const { return address_.scheme == PortScheme::Rfc2217; }
    // Takes neither lock, because some callers hold receiveLock_. The failure it records is what
    // Open reads back to decide on another attempt.
    CommOpenResult Fail(CommOpenProblem problem, unsigned long systemError = 0, unsigned detail = 0) {
        SetOpenFailure(problem, 0, name_, systemError, detail);
        if (connection_) connection_->Close();
        return CommOpenResult::Failed;
    }
    // One connection and its set-up, within `deadline`.
    CommOpenResult Connect(Clock::time_point deadline);
    // Telnet's side of the opening: the options, then the line settings.
    CommOpenResult Negotiate();
    // Pumps until `done` holds, the connection is lost or `limitMs` pass.
    template <typename Done>
    void PumpUntil(Done done, int limitMs);
    // Takes what has arrived (receiveLock_ held).
    void Pump();
    // Commands to the server, sent whole (never inside a cut packet).
    void SendCommand(const std::uint8_t* bytes, std::size_t length);
    void SendSetting(int setting, std::uint8_t command, const std::uint8_t* value, std::size_t length);
    void FlushOutbox();  // sendLock_ held
    // Called with receiveLock_ held, which guards both arrays.
    void Expect(int setting) {
        asked_[setting] = true;
        deadline_[setting] = Clock::now() + std::chrono::milliseconds(AnswerLimitMs);
    }
    // Says once of each setting whose answer is overdue; the time to the next deadline (-1: none).
    int CheckDeadlines();
    void NotAnswered(int setting);

    void Negotiation(std::uint8_t verb, std::uint8_t option) override;
    void Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t length) override;

    // Null when no connection could be created, hence the checks in the methods that can run
    // before a successful Open.
    std::unique_ptr<TcpConnection> connection_;
    char name_[sizeof(CommOpenFailure::device)] = {};
    PortAddress address_;
    std::atomic<bool> open_{false};
    // Raised at each successful open and at the close of an open device, so writes left over from
    // either side of it turn stale without being tracked down.
    std::atomic<unsigned> session_{0};
    std::atomic<std::uint32_t> mask_{0};
    std::atomic<bool> maskChanged_{false};
    // Running total of bytes handed to readers. WaitEvent compares it with takenAtReport_ to tell
    // whether anybody has read since its last report.
    std::atomic<std::uint64_t> taken_{0};
    std::uint32_t level_ = 0;  // receive thread
    std::uint64_t takenAtReport_ = 0;
    CommLineSettings current_;

    std::mutex receiveLock_;  // what follows, up to sendLock_
    TelnetDecoder decoder_;
    std::uint8_t raw_[ChunkSize];
    std::uint8_t decoded_[ChunkSize];
    std::uint8_t ring_[RingSize];
    // Index of the oldest unread byte; the next one received goes to (head_ + count_) % RingSize.
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    bool lost_ = false;
    // A failed send sets this too, without lost_: writes then stop while the receiving side finds
    // the loss for itself.
    std::atomic<bool> gone_{false};  // lost_, for the writer
    bool optionAnswered_ = false;
    bool optionTaken_ = false;
    // The first index is 0 for WILL and 1 for DO; the second covers every value an option byte can
    // have.
    bool answeredOption_[2][256] = {};  // a reply said to WILL/DO of each option (a flood gets one)
    // Set while an answer is outstanding, and only then does deadline_ count. A value in answer_
    // means something only where answered_ is set.
    bool asked_[SettingCount] = {};
    bool answered_[SettingCount] = {};
    std::uint32_t answer_[SettingCount] = {};
    // Kept across reconnects on purpose; only a change of port name clears it.
    bool told_[SettingCount] = {};
    Clock::time_point deadline_[SettingCount];

    std::mutex sendLock_;  // the socket's sending side and the outbox
    std::uint8_t outbox_[OutboxSize];
    std::size_t outboxLength_ = 0;
    // While this is set the outbox stays put, since a command sent now would land in the middle of
    // the data.
    bool cut_ = false;  // a data packet is partly sent
};

// The port number plays no part: the address comes from SetPortName, which must have been called
// before.
CommOpenResult NetworkCommDevice::Open(int) {
    Close();
    if (address_.scheme != PortScheme::Rfc2217 && address_.scheme != PortScheme::Socket)
        return Fail(CommOpenProblem::BadPortName);
    if (!connection_) return Fail(CommOpenProblem::SystemError);
    const auto deadline = Clock::now() + std::chrono::milliseconds(ConnectLimitMs);
    for (;;) {
        const CommOpenResult result = Connect(deadline);
        // A server still closing the last connection to its device takes the
        // next one and drops it at once ("already in use"): the open tries
        // again within its bound, as the run's own close and open come close together.
        const bool dropped = result == CommOpenResult::Failed && LastOpenFailure().problem == CommOpenProblem::ServerClosed;
        // Another attempt needs more than the pause left over: dropped after 4850 ms it tries
        // again, dropped after 4900 ms it gives the failure back, as 4900 + 100 reaches the 5000
        // ms limit.
        if (!dropped || Clock::now() + std::chrono::milliseconds(RetryPauseMs) >= deadline) {
            if (result != CommOpenResult::Opened) return result;
            break;
        }
        // With none of the three conditions asked for, this is just the pause.
        connection_->Wait(false, false, false, RetryPauseMs);
    }
    // All of this is set before open_, because other threads start to use the device as soon as
    // they see it open.
    level_ = 0;
    takenAtReport_ = taken_.load();
    maskChanged_.store(false);
    ++session_;
    open_.store(true);
    // Removes what a dropped earlier attempt of this same open recorded.
    ClearOpenFailure();
    return CommOpenResult::Opened;
}

CommOpenResult NetworkCommDevice::Connect(Clock::time_point deadline) {
    {
        // Nothing of the previous connection may survive: a half-decoded Telnet sequence, unread
        // bytes or an old answer would be taken for this one's.
        std::lock_guard<std::mutex> guard(receiveLock_);
        decoder_.Reset();
        head_ = count_ = 0;
        lost_ = optionAnswered_ = optionTaken_ = false;
        gone_.store(false);
        std::memset(answeredOption_, 0, sizeof answeredOption_);
        for (int s = 0; s < SettingCount; ++s) asked_[s] = answered_[s] = false;
    }
    {
        std::lock_guard<std::mutex> guard(sendLock_);
        outboxLength_ = 0;
        cut_ = false;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    unsigned long error = 0;
    // At least 1 ms is passed, because a deadline just gone by would give a negative number, and
    // that cast to unsigned would be a huge limit.
    switch (connection_->Connect(address_.host, address_.port, left > 0 ? static_cast<unsigned>(left) : 1, &error)) {
    case ConnectProblem::None: break;
    case ConnectProblem::NameNotFound: return Fail(CommOpenProblem::HostNotFound, error);
    case ConnectProblem::Refused: return Fail(CommOpenProblem::ConnectionRefused, error);
    case ConnectProblem::Unreachable: return Fail(CommOpenProblem::HostUnreachable, error);
    case ConnectProblem::TimedOut: return Fail(CommOpenProblem::ConnectTimedOut, error);
    case ConnectProblem::Failed: return Fail(CommOpenProblem::SystemError, error);
    }
    current_ = CommLineSettings{};
    current_.BaudRate = LineBaud;
    current_.ByteSize = 8;
    if (Telnet()) return Negotiate();
    // A raw port says nothing of its own: a connection that ends at once was refused.
    PumpUntil([] { return false; }, RawSettleMs);
    std::lock_guard<std::mutex> guard(receiveLock_);
    if (lost_) return Fail(CommOpenProblem::ServerClosed);
    return CommOpenResult::Opened;
}

// Runs in two rounds: first the server must accept the COM port option, then six settings go out
// together and their answers are compared with what was asked.
CommOpenResult NetworkCommDevice::Negotiate() {
    const std::uint8_t options[] = {telnet::Iac, telnet::Will, telnet::Binary,        telnet::Iac, telnet::Do,
                                    telnet::Binary, telnet::Iac, telnet::Will, telnet::ComPortOption};
    {
        std::lock_guard<std::mutex> guard(receiveLock_);
        // The offers sent below count as our side of the exchange, so the server's matching DO or
        // WILL is not answered again and the two ends cannot keep confirming each other.
        answeredOption_[0][telnet::Binary] = answeredOption_[1][telnet::Binary] = true;
        answeredOption_[1][telnet::ComPortOption] = true;
    }
    SendCommand(options, sizeof options);
    PumpUntil([this] { return optionAnswered_; }, OptionLimitMs);
    {
        std::lock_guard<std::mutex> guard(receiveLock_);
        // The loss is looked at first, since ServerClosed lets Open try again while NotRfc2217
        // ends it.
        if (lost_) return Fail(CommOpenProblem::ServerClosed);
        // Still false after a DONT as well as after no answer at all.
        if (!optionTaken_) return Fail(CommOpenProblem::NotRfc2217);
    }
    // The line as the appliance speaks it, with no flow control on either
    // side: 0x13 is a request here, never XOFF.
    const std::uint8_t baud[4] = {static_cast<std::uint8_t>(LineBaud >> 24), static_cast<std::uint8_t>(LineBaud >> 16),
                                  static_cast<std::uint8_t>(LineBaud >> 8), static_cast<std::uint8_t>(LineBaud)};
    const std::uint8_t dataSize = 8, parity = comport::ParityNone, stop = comport::StopOne;
    const std::uint8_t flowOut = comport::OutboundNoFlow, flowIn = comport::InboundNoFlow;
    SendSetting(Baud, comport::SetBaudRate, baud, 4);
    SendSetting(DataSize, comport::SetDataSize, &dataSize, 1);
    SendSetting(Parity, comport::SetParity, &parity, 1);
    SendSetting(StopSize, comport::SetStopSize, &stop, 1);
    SendSetting(FlowOut, comport::SetControl, &flowOut, 1);
    SendSetting(FlowIn, comport::SetControl, &flowIn, 1);
    // Returns as soon as all six answers are in, so a quick server does not cost the full limit.
    PumpUntil(
        [this] {
            for (int s = Baud; s <= FlowIn; ++s)
                if (!answered_[s]) return false;
            return true;
        },
        AnswerLimitMs);
    // Indexed by Setting like answer_, so the order must stay that of the enumerators from Baud to
    // FlowIn.
    const std::uint32_t wanted[] = {LineBaud, dataSize, parity, stop, flowOut, flowIn};
    std::lock_guard<std::mutex> guard(receiveLock_);
    if (lost_) return Fail(CommOpenProblem::ServerClosed);
    for (int s = Baud; s <= FlowIn; ++s) {
        // Silence is tolerated and only noted; a differing answer is not. A server that answers
        // 9600 to the baud rate fails the open with 9600 as the system error and Baud as the
        // detail.
        if (!answered_[s]) {
            NotAnswered(s);
            continue;
        }
        // 0 asks the server's value back; any other answer than ours is a line we cannot use.
        if (answer_[s] != wanted[s])
            return Fail(CommOpenProblem::PortServerAnswered, answer_[s], static_cast<unsigned>(s));
    }
    return CommOpenResult::Opened;
}

// The condition is called with receiveLock_ held, so it must not take that lock itself.
template <typename Done>
void NetworkCommDevice::PumpUntil(Done done, int limitMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        {
            std::lock_guard<std::mutex> guard(receiveLock_);
            // Pumps before looking at the clock, so what has already arrived counts even when the
            // time is up.
            Pump();
            if (lost_ || done()) return;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        // Waits with the lock released, leaving the received bytes open to other threads
        // meanwhile.
        if (connection_->Wait(true, false, false, static_cast<int>(left)) == TcpWait::Failed) return;
    }
}

// Moves bytes from the socket through the Telnet decoder, if there is one, into the ring. It does
// not wait for data, and bytes received before a loss stay readable.
void NetworkCommDevice::Pump() {
    for (int chunk = 0; chunk < PumpChunks && !lost_; ++chunk) {
        const std::size_t room = RingSize - count_;
        if (room == 0) return;
        // Asks for no more than the ring has room for, which holds for the decoded bytes too as
        // long as decoding never makes them more.
        const long got = connection_->Receive(raw_, room < ChunkSize ? room : ChunkSize);
        if (got < 0) {
            lost_ = true;
            gone_.store(true);
            return;
        }
        if (got == 0) return;
        const auto length = static_cast<std::size_t>(got);
        const std::uint8_t* data = raw_;
        std::size_t count = length;
        if (Telnet()) {
            // The decoder reports to this object as its sink, so Negotiation and Subnegotiation
            // run with receiveLock_ held.
            count = decoder_.Decode(raw_, length, decoded_, *this);
            data = decoded_;
        }
        // The index wraps at the end of the ring: with head_ 4000 and count_ 90, byte 10 goes to
        // 4100 % 4096 = 4.
        for (std::size_t i = 0; i < count; ++i) ring_[(head_ + count_ + i) % RingSize] = data[i];
        count_ += count;
    }
}

void NetworkCommDevice::Negotiation(std::uint8_t verb, std::uint8_t option) {
    const bool ours = option == telnet::Binary || option == telnet::ComPortOption;
    if (option == telnet::ComPortOption && (verb == telnet::Do || verb == telnet::Dont)) {
        optionAnswered_ = true;
        optionTaken_ = verb == telnet::Do;
        // A DO is the answer to our own WILL and needs no reply; one more WILL would only start
        // the exchange over.
        if (verb == telnet::Do) return;
    }
    // Each option is answered once; a peer that repeats itself hears nothing more.
    const int side = verb == telnet::Will || verb == telnet::Wont ? 0 : 1;
    // WONT and DONT never get a reply, as they ask for nothing that is not already so.
    if (verb == telnet::Wont || verb == telnet::Dont || answeredOption_[side][option]) return;
    answeredOption_[side][option] = true;
    std::uint8_t reply[3] = {telnet::Iac, 0, option};
    // Whatever is not used here is turned down: a WILL for some other option gets DONT, a DO for
    // it gets WONT.
    if (verb == telnet::Will) reply[1] = option == telnet::Binary ? telnet::Do : telnet::Dont;
    else reply[1] = ours ? telnet::Will : telnet::Wont;
    // Goes out while receiveLock_ is held; this is the nesting that fixes the order of the two
    // locks.
    SendCommand(reply, sizeof reply);
}

void NetworkCommDevice::Subnegotiation(std::uint8_t option, const std::uint8_t* body, std::size_t length) {
    // The server's codes are the client's plus ServerOffset. Anything at or below the offset is no
    // answer, and at least one value byte must follow the code.
    if (option != telnet::ComPortOption || length < 2 || body[0] <= comport::ServerOffset) return;
    const std::uint8_t command = static_cast<std::uint8_t>(body[0] - comport::ServerOffset);
    int setting = -1;
    std::uint32_t value = body[1];
    switch (command) {
    case comport::SetBaudRate:
        // The rate needs its code and four value bytes; a shorter answer is ignored and the
        // setting stays unanswered.
        if (length < 5) return;
        setting = Baud;
        value = (std::uint32_t{body[1]} << 24) | (std::uint32_t{body[2]} << 16) | (std::uint32_t{body[3]} << 8) |
                body[4];
        break;
    case comport::SetDataSize: setting = DataSize; break;
    case comport::SetParity: setting = Parity; break;
    case comport::SetStopSize: setting = StopSize; break;
    // Flow control, DTR and RTS share one command, so only the value tells which of the requests
    // is being answered.
    case comport::SetControl: setting = ControlSetting(body[1]); break;
    case comport::PurgeData: setting = PurgeSetting; break;
    default: return;  // line and modem state notifications: nothing for the line
    }
    if (setting < 0) return;
    // An answer is taken even after its deadline has passed or when nothing was asked; the latest
    // value stands.
    answered_[setting] = true;
    answer_[setting] = value;
    asked_[setting] = false;
}

void NetworkCommDevice::NotAnswered(int setting) {
    // Cleared before the early return, or an overdue setting would be found again at every check.
    asked_[setting] = false;
    if (told_[setting]) return;
    told_[setting] = true;
    char line[sizeof name_ + 160];
    std::snprintf(line, sizeof line, "%s: the port server did not answer %s within %d ms; going on\n", name_,
                  SettingNames[setting], AnswerLimitMs);
    DebugOutput(line);
}

// Called with receiveLock_ held. With 120 and 300 ms left on two settings it returns 120; with
// nothing outstanding it returns -1, which WaitEvent takes as no time limit. Less than a whole
// millisecond left counts as overdue.
int NetworkCommDevice::CheckDeadlines() {
    const auto now = Clock::now();
    long long next = -1;
    for (int s = 0; s < SettingCount; ++s) {
        if (!asked_[s]) continue;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline_[s] - now).count();
        if (left <= 0) NotAnswered(s);
        else if (next < 0 || left < next) next = left;
    }
    return static_cast<int>(next);
}

void NetworkCommDevice::SendCommand(const std::uint8_t* bytes, std::size_t length) {
    std::lock_guard<std::mutex> guard(sendLock_);
    // A command that does not fit is dropped whole, because part of one would garble the Telnet
    // stream.
    if (outboxLength_ + length > OutboxSize) return;  // a server that does not read: its commands wait no longer
    // Every command goes through the outbox, even when it could be sent at once, so that none
    // overtakes an earlier one still waiting.
    std::memcpy(outbox_ + outboxLength_, bytes, length);
    outboxLength_ += length;
    FlushOutbox();
}

void NetworkCommDevice::SendSetting(int setting, std::uint8_t command, const std::uint8_t* value, std::size_t length) {
    // Six bytes of framing and up to four value bytes, each of which may be doubled when it equals
    // IAC.
    std::uint8_t packet[6 + 2 * 4];
    const std::size_t size = net::ComPortCommand(command, value, length, packet);
    {
        // The deadline is set before the command leaves: otherwise a quick answer pumped by
        // another thread could be wiped out by the reset here.
        std::lock_guard<std::mutex> guard(receiveLock_);
        answered_[setting] = false;
        Expect(setting);
    }
    SendCommand(packet, size);
}

void NetworkCommDevice::FlushOutbox() {
    // The commands held back by a cut packet go out when PollTransfer completes it.
    if (cut_ || outboxLength_ == 0) return;
    const long sent = connection_->Send(outbox_, outboxLength_);
    if (sent <= 0) return;
    const auto done = static_cast<std::size_t>(sent);
    // What the socket did not take moves to the front and leads the next flush.
    std::memmove(outbox_, outbox_ + done, outboxLength_ - done);
    outboxLength_ -= done;
}

void NetworkCommDevice::Close() {
    // The exchange lets just one caller go through the closing of an open device. A device that is
    // not open may still hold a connection from a failed attempt, which is closed as well.
    if (!open_.exchange(false)) {
        if (connection_) connection_->Close();
        return;
    }
    ++session_;
    connection_->Close();
}

// Returns 1 with the events, or with none after a mask change or a cancel, and 0 when the device
// is closed or the connection lost. Its regular pumping also brings in Telnet answers and finds
// overdue ones.
int NetworkCommDevice::WaitEvent(std::uint32_t* events) {
    for (;;) {
        if (maskChanged_.exchange(false)) {
            *events = 0;
            return 1;
        }
        if (!IsOpen()) {
            // Without the pause a caller that simply waits again would spin on a closed device.
            if (connection_) connection_->Wait(false, false, true, LostBackOffMs);
            return 0;
        }
        const std::uint32_t mask = mask_.load();
        // Loaded before the bytes are counted: a read that slips in between leads to one report
        // too many at worst, never to a missed one.
        const std::uint64_t taken = taken_.load();
        std::uint32_t available;
        bool lost;
        bool full;
        int untilDeadline;
        {
            std::lock_guard<std::mutex> guard(receiveLock_);
            Pump();
            available = static_cast<std::uint32_t>(count_);
            lost = lost_;
            full = count_ == RingSize;
            untilDeadline = CheckDeadlines();
        }
        // Reports only news. With 10 bytes unread at the last report and 10 now, nothing is said
        // if nobody has read; if 4 were read and 4 came in, the number is the same but taken_ has
        // moved, and the event is reported.
        if ((mask & EventRxChar) != 0 && available != 0 && (available > level_ || taken != takenAtReport_)) {
            level_ = available;
            takenAtReport_ = taken;
            *events = EventRxChar;
            return 1;
        }
        level_ = available;
        // Bytes that came before the loss are still to be read, so the wait fails only once the
        // ring is empty.
        if (lost && available == 0) {
            connection_->Wait(false, false, true, LostBackOffMs);
            return 0;
        }
        int timeout = untilDeadline;
        // Shortens the wait but never lengthens it: a deadline 20 ms away stays 20, while none or
        // one 400 ms away becomes 50.
        if (available != 0 && (timeout < 0 || timeout > UnreadRecheckMs)) timeout = UnreadRecheckMs;
        // Telnet's answers arrive even when no bytes are wanted.
        const bool readable = !lost && !full && ((mask & EventRxChar) != 0 || Telnet());
        // A lost connection or a full ring is not waited on for reading, since it could be ready
        // at once, time after time, with nothing for Pump to do.
        if (connection_->Wait(readable, false, true, timeout) == TcpWait::Failed) {
            connection_->Wait(false, false, true, LostBackOffMs);
            return 0;
        }
    }
}

int NetworkCommDevice::Purge(std::uint32_t flags) {
    if (!IsOpen()) return 0;
    const bool input = (flags & (PurgeRxAbort | PurgeRxClear)) != 0;
    const bool output = (flags & (PurgeTxAbort | PurgeTxClear)) != 0;
    if (input) {
        std::lock_guard<std::mutex> guard(receiveLock_);
        // Bytes already in the socket are pulled in first, so that they are thrown away with the
        // ring's and do not turn up as fresh input.
        Pump();
        head_ = count_ = 0;
    }
    if (Telnet() && (input || output)) {
        const std::uint8_t which = input && output ? comport::PurgeBoth
                                   : input          ? comport::PurgeReceive
                                                    : comport::PurgeTransmit;
        SendSetting(PurgeSetting, comport::PurgeData, &which, 1);
    }
    return 1;
}

int NetworkCommDevice::ClearErrors(std::uint32_t* errors, CommStatus* status) {
    if (errors != nullptr) *errors = 0;
    if (!IsOpen()) return 0;
    if (status != nullptr) {
        std::lock_guard<std::mutex> guard(receiveLock_);
        Pump();
        status->cbInQue = static_cast<std::uint32_t>(count_);
        // Bytes of a write still pending are not counted here.
        status->cbOutQue = 0;
    }
    return 1;
}

int NetworkCommDevice::SetLineSettings(const CommLineSettings& wanted) {
    if (!IsOpen() || wanted.BaudRate == 0) return 0;
    // Only the line opened with is set (and checked) on the server; a raw
    // port keeps the server's own settings.
    if (Telnet() && wanted.BaudRate != current_.BaudRate) {
        // The answer is not waited for or compared as it is during the open; the event wait merely
        // notes when it fails to come.
        const std::uint8_t baud[4] = {
            static_cast<std::uint8_t>(wanted.BaudRate >> 24), static_cast<std::uint8_t>(wanted.BaudRate >> 16),
            static_cast<std::uint8_t>(wanted.BaudRate >> 8), static_cast<std::uint8_t>(wanted.BaudRate)};
        SendSetting(Baud, comport::SetBaudRate, baud, 4);
    }
    const unsigned dtr = current_.fDtrControl, rts = current_.fRtsControl;
    current_ = wanted;
    current_.fDtrControl = dtr;
    current_.fRtsControl = rts;
    SetControlLines(wanted);
    return 1;
}

int NetworkCommDevice::SetControlLines(const CommLineSettings& wanted) {
    if (!IsOpen()) return 0;
    current_.fDtrControl = wanted.fDtrControl;
    current_.fRtsControl = wanted.fRtsControl;
    // A raw connection has no way to carry the lines, so they are only remembered.
    if (!Telnet()) return 1;
    // Every mode other than disable, handshake included, is sent as on.
    const std::uint8_t dtr = wanted.fDtrControl != DtrControlDisable ? comport::DtrOn : comport::DtrOff;
    const std::uint8_t rts = wanted.fRtsControl != RtsControlDisable ? comport::RtsOn : comport::RtsOff;
    SendSetting(Dtr, comport::SetControl, &dtr, 1);
    SendSetting(Rts, comport::SetControl, &rts, 1);
    connection_->Wake();  // the event wait takes the new deadlines
    return 1;
}

CommIo NetworkCommDevice::StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                                     std::uint32_t* written) {
    auto& transfer = static_cast<NetTransfer&>(record);
    // The limit on count protects the record's buffer, which has room for Capacity bytes with
    // every one of them escaped.
    if (!IsOpen() || count > CommTransfer::Capacity || TransferBusy(record)) return CommIo::Failed;
    // The bytes are copied into the record, so the caller's buffer is free again even when the
    // write stays pending.
    transfer.length = Telnet() ? static_cast<std::uint32_t>(net::EscapeIac(bytes, count, transfer.data)) : count;
    if (!Telnet() && count != 0) std::memcpy(transfer.data, bytes, count);
    transfer.count = count;
    transfer.done = 0;
    transfer.session = session_.load();
    transfer.busy = true;
    // Makes the first attempt to send at once, so a write often completes here.
    return PollTransfer(record, written, nullptr);
}

// Carries a write on from where the last attempt stopped. Progress shows as 0 bytes until the
// whole packet is out, and then as the caller's count without the escapes.
CommIo NetworkCommDevice::PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t*) {
    auto& transfer = static_cast<NetTransfer&>(record);
    // A connection found lost takes nothing more, as a line that hung up.
    if (!TransferBusy(record) || !IsOpen() || gone_.load()) {
        transfer.busy = false;
        if (transferred != nullptr) *transferred = 0;
        return CommIo::Failed;
    }
    std::lock_guard<std::mutex> guard(sendLock_);
    // The whole packet in one send whenever the connection has room for it.
    const long sent = transfer.done < transfer.length
                          ? connection_->Send(transfer.data + transfer.done, transfer.length - transfer.done)
                          : 0;
    if (sent < 0) {
        gone_.store(true);
        transfer.busy = false;
        cut_ = false;
        if (transferred != nullptr) *transferred = 0;
        return CommIo::Failed;
    }
    transfer.done += static_cast<std::uint32_t>(sent);
    // If 6 of 10 bytes were taken, done is 6 and the next poll goes on from there; commands wait
    // until the remaining 4 are out.
    if (transfer.done < transfer.length) {
        cut_ = true;
        if (transferred != nullptr) *transferred = 0;
        return CommIo::Pending;
    }
    // Cleared before the flush, which does nothing while it is set.
    cut_ = false;
    transfer.busy = false;
    FlushOutbox();
    if (transferred != nullptr) *transferred = transfer.count;
    return CommIo::Completed;
}

CommIo NetworkCommDevice::WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) {
    if (!TransferBusy(record)) return CommIo::Failed;
    // The cap also keeps large values, such as an all-ones infinite wait, from turning negative in
    // the cast.
    const int limit = milliseconds > 60000 ? 60000 : static_cast<int>(milliseconds);
    // Waits without sendLock_, so commands can still be queued. When the time runs out the poll
    // simply reports the write as pending.
    connection_->Wait(false, true, false, limit);
    return PollTransfer(record, transferred, nullptr);
}

// Never leaves a read pending: with nothing there it completes with 0 bytes, and the caller learns
// of new ones through WaitEvent.
CommIo NetworkCommDevice::StartRead(CommTransfer&, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) {
    *read = 0;
    if (!IsOpen()) return CommIo::Failed;
    if (count > CommTransfer::Capacity) count = CommTransfer::Capacity;
    std::uint32_t got = 0;
    {
        std::lock_guard<std::mutex> guard(receiveLock_);
        if (count_ == 0) Pump();
        // Fails only when the ring is empty, so the last bytes before a loss still reach the
        // caller.
        if (count_ == 0 && lost_) return CommIo::Failed;
        while (got < count && count_ != 0) {
            buffer[got++] = ring_[head_];
            head_ = (head_ + 1) % RingSize;
            --count_;
        }
    }
    *read = got;
    if (got != 0) {
        // Counted before the wake, so the event wait sees the read when it looks again. It may
        // also have stopped watching the socket because the ring was full, and there is room now.
        taken_.fetch_add(got);
        connection_->Wake();
    }
    return CommIo::Completed;
}

}  // namespace

std::unique_ptr<NetworkPortDevice> CreateNetworkPortDevice() {
    auto device = std::make_unique<NetworkCommDevice>();
    // A device without a connection object could never open, so the caller gets null in its place.
    if (!device->Usable()) return nullptr;
    return device;
}

}  // namespace platform
