// The appliance's side of the serial protocol, as a byte-in / packets-out engine with no I/O
// of its own, so it can be driven by a pseudo-terminal or by a test.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace sim {

enum class ImageKind : std::uint8_t { App, Settings, Graphics, Subsystem };
constexpr int kKindCount = 4;
constexpr int kBlockSize = 128;
constexpr int kMaxBlocks = 3040;  // 389,120 bytes, the largest image the utility can hold

const char* KindName(ImageKind kind);
std::uint8_t StartCodeOf(ImageKind kind);
bool KindFromName(const std::string& name, ImageKind& kind);
bool KindFromStartCode(std::uint8_t code, ImageKind& kind);

struct BlockFault {
    bool set = false;
    ImageKind kind = ImageKind::App;
    int block = 0;
};

struct ApplianceConfig {
    std::array<bool, 256> answers{};  // by identification request code
    std::uint8_t appVersion[3] = {2, 0, 7};
    std::uint8_t bootVersion[3] = {1, 0, 3};
    bool versionHasBrand = true;
    std::uint8_t brand = 2, users = 4, systems = 8;
    std::vector<std::uint8_t> systemId;  // reply 2F payload after the code
    std::uint8_t productIdByte = 0;      // reply 6E
    std::uint8_t infineonByte = 0x03;    // reply 6F

    std::array<bool, kKindCount> hasExpected{};
    std::array<std::vector<std::uint8_t>, kKindCount> expected;
    int maxBlocks = kMaxBlocks;  // how far to ask when no expected image is known
    int firstBlock = 0;
    BlockFault stopAfter, dropAfter;
    // Once stallAt's block has arrived: asks for the next blocks all at once and reads
    // nothing for stallMs (an appliance that queues its asks while it is busy).
    BlockFault stallAt;
    int stallMs = 0;
    std::vector<BlockFault> repeats;
    bool garbageIdent = false, badLengthIdent = false, splitIdent = false;
    int rebootsToEnd = 2;
    // What the appliance does after the last reboot request: the session
    // ends (the default), it boots again after bootAgainMs and answers
    // identification with the version of the application image it received
    // (or with its old one: an update that did not take), or it stays silent.
    enum class AfterReboot : std::uint8_t { End, NewVersion, OldVersion, Never };
    AfterReboot afterReboot = AfterReboot::End;
    int bootAgainMs = 0;
};

// A packet to write, not before the given time (microseconds on the caller's clock).
struct OutPacket {
    std::array<std::uint8_t, 260> bytes{};
    int length = 0;
    std::uint64_t notBeforeUs = 0;
};

enum class ImageEnd { Open, PastEnd, NoAnswer, Stopped, Dropped, GaveUp };
const char* ImageEndName(ImageEnd end);

struct ImageRecord {
    ImageKind kind = ImageKind::App;
    std::vector<std::uint8_t> data;  // kMaxBlocks blocks, filled where received
    std::vector<std::uint8_t> have;  // one flag per block
    int blocks = 0;                  // distinct blocks received
    int highestBlock = -1;
    int expectedBlocks = -1;         // blocks of the expected file, a last part block included; -1: not known
    int wholeBlocks = -1;            // of those, the ones the file fills completely
    int resends = 0, flushPatterns = 0, repeatAnswers = 0;
    int renumbered = 0;              // block 0 given for the first non-zero ask (the utility's rule)
    int badReplies = 0;              // wrong data command, or a block that changed its content
    int answeredPastEnd = 0;
    std::uint64_t startUs = 0, lastBlockUs = 0;  // download request; last new block
    ImageEnd end = ImageEnd::Open;

    // Bytes of the image as received: blocks 0..highestBlock.
    std::size_t Size() const { return static_cast<std::size_t>(highestBlock + 1) * kBlockSize; }
    int MissingBlocks() const { return highestBlock + 1 - blocks; }
};

// However long a utility keeps asking, the records stay bounded: the most
// recent images and the first identification requests are kept, the rest
// only counted.
constexpr std::size_t kKeptImages = 16;
constexpr std::size_t kKeptRequests = 4096;

struct ApplianceStats {
    std::vector<std::string> requests;  // identification requests in arrival order, hex
    std::vector<std::string> answered;
    std::vector<ImageRecord> images;    // the last kKeptImages downloads
    long imagesNotKept = 0;             // older downloads, counted only
    std::array<long, kKindCount> downloads{};  // every download request, by kind
    long requestsNotKept = 0;           // identification requests past kKeptRequests
    int reboots = 0, command22 = 0, piCommands = 0;
    int strayFlushPatterns = 0, strayBlockReplies = 0;
    long unexpectedBytes = 0;
};

class Appliance {
public:
    explicit Appliance(ApplianceConfig config);

    void Receive(std::uint8_t byte, std::uint64_t nowUs);
    // Time-driven decisions (a lone 01, a stalled packet); call whenever time passes.
    void Poll(std::uint64_t nowUs);
    // Earliest time at which Poll has something to decide, or UINT64_MAX.
    std::uint64_t NextDeadline() const;

    bool TakeOutput(OutPacket& packet);
    bool Finished() const { return finished_; }
    // An image download has been requested and has not ended yet.
    bool Transferring() const;
    bool DropRequested() const { return dropRequested_; }
    // The line is not read before this time (a stall), or 0.
    std::uint64_t ReadsPausedUntil() const { return readsPausedUntilUs_; }
    // Closes the open image (at the end of the session).
    void EndSession();

    const ApplianceStats& Stats() const { return stats_; }
    const ApplianceConfig& Config() const { return config_; }

    // One line per block reply received, for timing figures.
    struct BlockArrival { ImageKind kind; int block; std::uint64_t atUs; };
    void SetBlockObserver(void (*observer)(void*, const BlockArrival&), void* context) {
        observer_ = observer;
        observerContext_ = context;
    }

private:
    enum class Parse { Idle, AfterOne, Block, Flush, Pi };

    void HandleByte(std::uint8_t byte, std::uint64_t nowUs);
    void Reboot(std::uint64_t nowUs);
    void HandleRequest(std::uint8_t code, std::uint64_t nowUs);
    void HandleRepeatAnswer(std::uint64_t nowUs);
    void HandleBlockReply(std::uint64_t nowUs);
    void AnswerIdentification(std::uint8_t code, std::uint64_t nowUs);
    void StartImage(ImageKind kind, std::uint64_t nowUs);
    void CloseImage(ImageEnd end);
    void Ask(int block, std::uint64_t nowUs);
    void AskNext(std::uint64_t nowUs);
    void Emit(const std::uint8_t* bytes, int length, std::uint64_t notBeforeUs);
    void DropPartial();
    ImageEnd SilentEnd() const;
    ImageRecord* Current();

    ApplianceConfig config_;
    ApplianceStats stats_;

    Parse parse_ = Parse::Idle;
    std::array<std::uint8_t, 132> packet_{};
    int packetLength_ = 0;
    std::uint64_t lastByteUs_ = 0;

    int current_ = -1;          // index into stats_.images, kept after the image ended
    bool awaiting_ = false;     // a block request is outstanding
    bool pastEndAsked_ = false; // the outstanding ask is the one past the expected end
    bool renumberOpen_ = false; // the utility may still answer a non-zero ask with block 0
    int asked_ = 0;
    int lowestMissing_ = 0;
    int limitBlocks_ = 0;
    int fruitless_ = 0;         // answers in a row that brought no new block
    std::vector<bool> repeatDone_;
    bool identReplySent_ = false;

    std::array<OutPacket, 32> out_{};
    int outHead_ = 0, outCount_ = 0;
    std::uint64_t lastOutUs_ = 0;

    bool finished_ = false;
    std::uint64_t bootedAtUs_ = 0;  // bytes before this time are lost: the appliance reboots
    bool dropRequested_ = false;
    bool stallDone_ = false;
    int aheadFrom_ = -1, aheadTo_ = -1;  // blocks asked ahead by a stall, still to come
    std::uint64_t readsPausedUntilUs_ = 0;
    void (*observer_)(void*, const BlockArrival&) = nullptr;
    void* observerContext_ = nullptr;
};

}  // namespace sim
