/*
 * Plays the device side of a serial image download, driven only by the bytes and microsecond
 * timestamps it is handed; it reads no clock and does no I/O itself. Receive settles overdue
 * time-outs through Poll, then feeds HandleByte, whose parse_ state cuts the stream into requests,
 * block replies and fixed patterns. A start code opens an image record, and from then on accepted
 * block replies are stored and usually trigger the next ask, with asked_, awaiting_, pastEndAsked_
 * and fruitless_ tying the two together. Output queues in a ring through Emit until TakeOutput
 * removes it. Poll must also be called when NextDeadline passes without traffic, because a lone 01
 * can only be recognised by the silence after it.
 */
#include "appliance.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace sim {
namespace {

// Indexed by the numeric value of ImageKind, as is kKindNames, so both must keep the enum's order.
// A block reply carries its kind's start code plus one: 0x11 is answered with 0x12.
constexpr std::uint8_t kStartCodes[kKindCount] = {0x11, 0x38, 0x1A, 0x1C};
constexpr const char* kKindNames[kKindCount] = {"app", "settings", "graphics", "subsystem"};
constexpr std::uint8_t kFlushPattern[6] = {0x9B, 0x41, 0x7F, 0x8F, 0x7A, 0x9C};
constexpr std::uint8_t kPiCommand[4] = {0x0D, 0x50, 0x49, 0x0D};

// A request is sent in one write, so its second byte follows the 01 at once; a 01 that stays
// alone this long is the repeat answer.
constexpr std::uint64_t kLoneOneUs = 20000;
// A packet whose bytes stop arriving for this long is given up as noise.
constexpr std::uint64_t kStallUs = 500000;
constexpr std::uint64_t kSplitGapUs = 30000;
constexpr std::uint64_t kGarbageGapUs = 20000;
// Answers in a row that bring no new block before the image is abandoned.
constexpr int kFruitlessLimit = 16;
// Blocks asked at once by a stall: more than a pseudo-terminal holds (about 17 KB).
constexpr int kStallAhead = 200;
// In bursts the utility can take in one go (its reply queue holds 255 bytes).
constexpr int kAsksPerPacket = 25;
constexpr std::uint64_t kAskBurstGapUs = 100000;

std::string Hex2(std::uint8_t value) {
    static const char kDigits[] = "0123456789abcdef";
    return std::string{kDigits[value >> 4], kDigits[value & 15]};
}

// Decides what a 01 meant once its next byte is known: one of these codes makes the pair a
// request, anything else makes the 01 a repeat answer or a stray byte. A code missing here never
// reaches HandleRequest.
bool IsRequestCode(std::uint8_t code) {
    switch (code) {
        case 0x14: case 0x15: case 0x16: case 0x17: case 0x2F: case 0x6E: case 0x6F:
        case 0x11: case 0x38: case 0x1A: case 0x1C:
            return true;
        default:
            return false;
    }
}

}  // namespace

const char* KindName(ImageKind kind) { return kKindNames[static_cast<int>(kind)]; }
std::uint8_t StartCodeOf(ImageKind kind) { return kStartCodes[static_cast<int>(kind)]; }

// On failure kind is left as it was, so callers must test the result before using it.
bool KindFromName(const std::string& name, ImageKind& kind) {
    for (int i = 0; i < kKindCount; ++i) {
        if (name == kKindNames[i]) {
            kind = static_cast<ImageKind>(i);
            return true;
        }
    }
    return false;
}

bool KindFromStartCode(std::uint8_t code, ImageKind& kind) {
    for (int i = 0; i < kKindCount; ++i) {
        if (code == kStartCodes[i]) {
            kind = static_cast<ImageKind>(i);
            return true;
        }
    }
    return false;
}

const char* ImageEndName(ImageEnd end) {
    switch (end) {
        case ImageEnd::Open: return "open";
        case ImageEnd::PastEnd: return "past_end";
        case ImageEnd::NoAnswer: return "no_answer";
        case ImageEnd::Stopped: return "stopped";
        case ImageEnd::Dropped: return "dropped";
        case ImageEnd::GaveUp: return "gave_up";
    }
    // Reached only for a value outside the enumerators. The switch has no default, so a compiler
    // can warn when a new ImageEnd lacks a name.
    return "?";
}

Appliance::Appliance(ApplianceConfig config) : config_(std::move(config)) {
    // A block limit outside 1 to kMaxBlocks becomes kMaxBlocks, so 0 works as "no limit of its
    // own".
    if (config_.maxBlocks < 1 || config_.maxBlocks > kMaxBlocks) config_.maxBlocks = kMaxBlocks;
    // One flag per configured repeat, at the same index, so that each entry fires once.
    repeatDone_.assign(config_.repeats.size(), false);
    stats_.images.reserve(16);
}

// The current image is held as an index because the vector can move its elements. The returned
// pointer is good only until StartImage next adds or erases a record.
ImageRecord* Appliance::Current() {
    return current_ >= 0 ? &stats_.images[static_cast<std::size_t>(current_)] : nullptr;
}

// Queues a packet that may go out no earlier than notBeforeUs. A time before that of the previous
// packet is raised to it, so times never run backwards along the queue and a reply cannot overtake
// a delayed one: after a packet set for 50000, one asked for at 30000 also gets 50000.
void Appliance::Emit(const std::uint8_t* bytes, int length, std::uint64_t notBeforeUs) {
    if (outCount_ == static_cast<int>(out_.size())) return;  // cannot happen: drained after each byte
    if (notBeforeUs < lastOutUs_) notBeforeUs = lastOutUs_;
    lastOutUs_ = notBeforeUs;
    OutPacket& packet = out_[static_cast<std::size_t>((outHead_ + outCount_) % static_cast<int>(out_.size()))];
    std::memcpy(packet.bytes.data(), bytes, static_cast<std::size_t>(length));
    packet.length = length;
    packet.notBeforeUs = notBeforeUs;
    ++outCount_;
}

bool Appliance::TakeOutput(OutPacket& packet) {
    if (outCount_ == 0) return false;
    packet = out_[static_cast<std::size_t>(outHead_)];
    outHead_ = (outHead_ + 1) % static_cast<int>(out_.size());
    --outCount_;
    return true;
}

void Appliance::Receive(std::uint8_t byte, std::uint64_t nowUs) {
    // Time-outs are measured from the previous byte, so they must be settled before this byte is
    // parsed and lastByteUs_ moves on. Otherwise a 01 followed 30 ms later by 14 would be read as
    // a request instead of a repeat answer and a separate byte.
    Poll(nowUs);
    if (nowUs < bootedAtUs_) return;  // still rebooting: nobody reads the line
    HandleByte(byte, nowUs);
    lastByteUs_ = nowUs;
}

std::uint64_t Appliance::NextDeadline() const {
    switch (parse_) {
        case Parse::AfterOne: return lastByteUs_ + kLoneOneUs;
        case Parse::Block:
        case Parse::Flush:
        case Parse::Pi: return lastByteUs_ + kStallUs;
        case Parse::Idle: break;
    }
    // Idle has nothing to time out; the largest value lets a caller take a minimum without a
    // special case.
    return std::numeric_limits<std::uint64_t>::max();
}

void Appliance::Poll(std::uint64_t nowUs) {
    if (parse_ == Parse::Idle || nowUs < NextDeadline()) return;
    if (parse_ == Parse::AfterOne) {
        parse_ = Parse::Idle;
        // The silence has shown that the 01 stood alone. It answers the outstanding ask if there
        // is one, and is noise otherwise.
        if (awaiting_) {
            HandleRepeatAnswer(nowUs);
        } else {
            ++stats_.unexpectedBytes;
        }
        return;
    }
    DropPartial();
}

void Appliance::DropPartial() {
    stats_.unexpectedBytes += packetLength_;
    packetLength_ = 0;
    parse_ = Parse::Idle;
}

// Advances the parser by one byte. A byte that does not fit the packet in progress is handed in
// again after parse_ has returned to Idle, since it may itself open a packet. Idle never calls
// back, so the recursion goes one level deep.
void Appliance::HandleByte(std::uint8_t byte, std::uint64_t nowUs) {
    switch (parse_) {
        case Parse::Idle:
            packetLength_ = 0;
            if (byte == 0x01) {
                parse_ = Parse::AfterOne;
            } else if (byte == 0x83) {
                parse_ = Parse::Block;
                packet_[0] = byte;
                packetLength_ = 1;
            } else if (byte == kFlushPattern[0]) {
                parse_ = Parse::Flush;
                packetLength_ = 1;
            } else if (byte == kPiCommand[0]) {
                parse_ = Parse::Pi;
                packetLength_ = 1;
            } else {
                ++stats_.unexpectedBytes;
            }
            return;
        case Parse::AfterOne:
            parse_ = Parse::Idle;
            if (IsRequestCode(byte)) {
                HandleRequest(byte, nowUs);
                return;
            }
            if (awaiting_) {
                HandleRepeatAnswer(nowUs);
            } else {
                ++stats_.unexpectedBytes;
            }
            // The 01 is settled, but this byte still needs parsing. In 01 01 14 the second 01 ends
            // the first as a repeat answer, then opens the request 01 14.
            HandleByte(byte, nowUs);
            return;
        case Parse::Block: {
            // The second byte must be a data command, or the 83 was noise.
            ImageKind kind;
            // Only the 83 is held at this point, so dropping it loses nothing else. The lookup
            // serves as a yes or no test here; whether the kind suits the current image is checked
            // in HandleBlockReply.
            if (packetLength_ == 1 && !(byte >= 1 && KindFromStartCode(static_cast<std::uint8_t>(byte - 1), kind))) {
                DropPartial();
                HandleByte(byte, nowUs);
                return;
            }
            packet_[static_cast<std::size_t>(packetLength_++)] = byte;
            // A full reply is 4 header bytes (83, data command, block number high and low) and 128
            // bytes of payload. The parser is reset before the handler runs, while packet_ keeps
            // the content the handler reads.
            if (packetLength_ == 132) {
                parse_ = Parse::Idle;
                packetLength_ = 0;
                HandleBlockReply(nowUs);
            }
            return;
        }
        case Parse::Flush:
            // packetLength_ counts the bytes matched so far and so indexes the next one expected.
            // None of the bytes inside the pattern can open a packet, so after a mismatch only the
            // new byte needs another look.
            if (byte != kFlushPattern[packetLength_]) {
                DropPartial();
                HandleByte(byte, nowUs);
                return;
            }
            if (++packetLength_ == 6) {
                parse_ = Parse::Idle;
                packetLength_ = 0;
                if (ImageRecord* image = Current()) {
                    ++image->flushPatterns;
                } else {
                    ++stats_.strayFlushPatterns;
                }
            }
            return;
        case Parse::Pi:
            if (byte != kPiCommand[packetLength_]) {
                DropPartial();
                HandleByte(byte, nowUs);
                return;
            }
            if (++packetLength_ == 4) {
                parse_ = Parse::Idle;
                packetLength_ = 0;
                ++stats_.piCommands;
            }
            return;
    }
}

void Appliance::HandleRequest(std::uint8_t code, std::uint64_t nowUs) {
    ImageKind kind;
    // Start codes come first because the switch below treats every code it does not list as an
    // identification request.
    if (KindFromStartCode(code, kind)) {
        StartImage(kind, nowUs);
        return;
    }
    switch (code) {
        case 0x14:
            CloseImage(SilentEnd());
            ++stats_.reboots;
            // The count is not reset, so once the threshold is met each further 0x14 reboots
            // again.
            if (stats_.reboots >= config_.rebootsToEnd) Reboot(nowUs);
            return;
        case 0x16:
            ++stats_.command22;
            return;
        default:
            // Identification means a new run: whatever transfer was going on is over.
            CloseImage(SilentEnd());
            AnswerIdentification(code, nowUs);
            return;
    }
}

void Appliance::Reboot(std::uint64_t nowUs) {
    using After = ApplianceConfig::AfterReboot;
    if (config_.afterReboot == After::End) {
        finished_ = true;
        return;
    }
    // Bytes are ignored until bootedAtUs_, so a half-read packet must not survive to be joined
    // with bytes from after the boot.
    parse_ = Parse::Idle;
    packetLength_ = 0;
    if (config_.afterReboot == After::Never) {
        // No timestamp short of the maximum reaches this, so Receive goes on discarding input.
        bootedAtUs_ = UINT64_MAX;
        return;
    }
    if (config_.afterReboot == After::NewVersion) {
        // The version the received application image holds (bytes 12 to 14).
        for (auto image = stats_.images.rbegin(); image != stats_.images.rend(); ++image) {
            // Walks from the newest image back and skips those without block 0, because bytes 12
            // to 14 lie in that block and would otherwise read as the zero fill. If none qualifies
            // the old version stays.
            if (image->kind != ImageKind::App || image->have.empty() || image->have[0] == 0) continue;
            for (int i = 0; i < 3; ++i) config_.appVersion[i] = image->data[static_cast<std::size_t>(12 + i)];
            break;
        }
    }
    bootedAtUs_ = nowUs + static_cast<std::uint64_t>(config_.bootAgainMs) * 1000;
}

void Appliance::AnswerIdentification(std::uint8_t code, std::uint64_t nowUs) {
    // Decided once for both lists, so a request that was not kept cannot appear as answered.
    const bool kept = stats_.requests.size() < kKeptRequests;
    if (kept) stats_.requests.push_back(Hex2(code));
    else ++stats_.requestsNotKept;
    // A code that is not enabled is logged but gets no reply at all.
    if (!config_.answers[code]) return;
    if (kept) stats_.answered.push_back(Hex2(code));

    std::uint8_t reply[260];
    int length = 0;
    auto put = [&](std::uint8_t byte) { if (length < 256) reply[length++] = byte; };
    put(0);  // length, filled in below
    put(code);
    switch (code) {
        case 0x15:
            for (auto part : config_.appVersion) put(part);
            if (config_.versionHasBrand) {
                put(config_.brand);
                put(config_.users);
                put(config_.systems);
            }
            break;
        case 0x17:
            for (auto part : config_.bootVersion) put(part);
            for (auto part : config_.appVersion) put(part);
            break;
        case 0x2F:
            for (auto byte : config_.systemId) put(byte);
            break;
        case 0x6E:
            put(config_.productIdByte);
            break;
        case 0x6F:
            put(config_.infineonByte);
            break;
        default:
            return;
    }
    // The length byte does not count itself: a 0x6E reply is 3 bytes long and starts with 2. The
    // cap of 256 in put keeps this value within one byte.
    reply[0] = static_cast<std::uint8_t>(length - 1);

    std::uint64_t at = nowUs;
    // Garbage and the wrong length spoil only the first reply sent, so a retry gets a clean one.
    // Splitting applies to every reply.
    if (config_.garbageIdent && !identReplySent_) {
        // Noise led by a zero length byte, in one write: the utility must throw it away and
        // still take the real reply that comes next.
        const std::uint8_t garbage[3] = {0x00, 0x5A, 0xA5};
        Emit(garbage, 3, at);
        at += kGarbageGapUs;
    }
    bool badLength = config_.badLengthIdent && !identReplySent_;
    identReplySent_ = true;
    if (badLength) reply[0] = static_cast<std::uint8_t>(reply[0] + 1);
    // With garbage and splitting both on, the noise is due at once, the first two bytes after 20
    // ms and the rest after 50 ms.
    if (config_.splitIdent && length > 2) {
        Emit(reply, 2, at);
        Emit(reply + 2, length - 2, at + kSplitGapUs);
    } else {
        Emit(reply, length, at);
    }
}

void Appliance::StartImage(ImageKind kind, std::uint64_t nowUs) {
    // Must run before the vector changes, since it works on the record current_ points to.
    CloseImage(SilentEnd());
    ImageRecord fresh;
    if (stats_.images.size() >= kKeptImages) {
        // The oldest record makes room, and lends its buffers to the new one.
        fresh.data = std::move(stats_.images.front().data);
        fresh.have = std::move(stats_.images.front().have);
        stats_.images.erase(stats_.images.begin());
        ++stats_.imagesNotKept;
    }
    stats_.images.push_back(std::move(fresh));
    ++stats_.downloads[static_cast<std::size_t>(kind)];
    // Taken after the erase and the push, as both change which index is the newest.
    current_ = static_cast<int>(stats_.images.size()) - 1;
    ImageRecord& image = stats_.images.back();
    image.kind = kind;
    // Storage is always sized for kMaxBlocks, whatever size is expected, so HandleBlockReply needs
    // only one bounds check.
    image.data.assign(static_cast<std::size_t>(kMaxBlocks) * kBlockSize, 0);
    image.have.assign(static_cast<std::size_t>(kMaxBlocks), 0);
    image.startUs = nowUs;
    image.lastBlockUs = nowUs;
    int k = static_cast<int>(kind);
    if (config_.hasExpected[static_cast<std::size_t>(k)]) {
        // A last part block is asked for like any other (the utility pads it);
        // the image ends after it.
        std::size_t size = config_.expected[static_cast<std::size_t>(k)].size();
        // For 300 bytes in blocks of 128 this gives 2 whole blocks and 3 expected ones; block 2 is
        // the part block.
        image.wholeBlocks = static_cast<int>(size / kBlockSize);
        image.expectedBlocks = static_cast<int>((size + kBlockSize - 1) / kBlockSize);
        if (image.expectedBlocks > kMaxBlocks) image.expectedBlocks = kMaxBlocks;
        if (image.wholeBlocks > kMaxBlocks) image.wholeBlocks = kMaxBlocks;
        limitBlocks_ = image.expectedBlocks;
    } else {
        limitBlocks_ = config_.maxBlocks;
    }
    pastEndAsked_ = false;
    renumberOpen_ = true;
    lowestMissing_ = 0;
    fruitless_ = 0;
    int first = config_.firstBlock;
    // Starting elsewhere than at block 0 leaves lowestMissing_ at 0, so AskNext later goes back
    // for the skipped blocks.
    if (first > 0 && first < limitBlocks_) {
        Ask(first, nowUs);
    } else {
        AskNext(nowUs);
    }
}

// Names the end of a transfer that simply went quiet. An open ask for a needed block means
// NoAnswer; nothing outstanding, or an ask where silence is acceptable, means PastEnd. It reads
// flags that CloseImage clears, so it has to be evaluated first.
ImageEnd Appliance::SilentEnd() const {
    return awaiting_ && !pastEndAsked_ ? ImageEnd::NoAnswer : ImageEnd::PastEnd;
}

bool Appliance::Transferring() const {
    return current_ >= 0 && stats_.images[static_cast<std::size_t>(current_)].end == ImageEnd::Open;
}

// The first recorded end stands, so closing again is harmless. current_ is kept, which is why a
// flush pattern arriving afterwards still counts for that image.
void Appliance::CloseImage(ImageEnd end) {
    ImageRecord* image = Current();
    if (image && image->end == ImageEnd::Open) image->end = end;
    awaiting_ = false;
    pastEndAsked_ = false;
}

void Appliance::EndSession() { CloseImage(SilentEnd()); }

void Appliance::Ask(int block, std::uint64_t nowUs) {
    // The block number goes out high byte first: block 300 is 03 13 01 2C.
    const std::uint8_t request[4] = {0x03, 0x13, static_cast<std::uint8_t>(block >> 8),
                                     static_cast<std::uint8_t>(block & 0xFF)};
    Emit(request, 4, nowUs);
    asked_ = block;
    awaiting_ = true;
}

// Asks for the lowest block not yet received, or one block past the end when all are in.
void Appliance::AskNext(std::uint64_t nowUs) {
    // Blocks are never unmarked within an image, so lowestMissing_ only moves forward and the
    // search does not start over with each ask.
    ImageRecord& image = *Current();
    while (lowestMissing_ < limitBlocks_ && image.have[static_cast<std::size_t>(lowestMissing_)]) ++lowestMissing_;
    if (lowestMissing_ < limitBlocks_) {
        Ask(lowestMissing_, nowUs);
        // Silence after the ask for a part block is a utility that drops the
        // tail: the image ended there, and the report counts what did not come.
        pastEndAsked_ = image.expectedBlocks >= 0 && lowestMissing_ >= image.wholeBlocks;
        return;
    }
    // With a known size this asks past the end, which the utility answers with silence; it is
    // still outstanding, because the utility may answer it with block 0 (its renumber rule).
    Ask(limitBlocks_, nowUs);
    // Lets SilentEnd read silence after this ask as a normal end rather than a missing answer.
    pastEndAsked_ = limitBlocks_ == image.expectedBlocks;
}

void Appliance::HandleRepeatAnswer(std::uint64_t nowUs) {
    ImageRecord* image = Current();
    if (!image || !awaiting_) {
        ++stats_.unexpectedBytes;
        return;
    }
    ++image->repeatAnswers;
    // Sixteen fruitless answers in a row are each met with the same ask; the seventeenth abandons
    // the image. The counter is shared with HandleBlockReply, so mixed kinds of failure add up.
    if (++fruitless_ > kFruitlessLimit) {
        CloseImage(ImageEnd::GaveUp);
        return;
    }
    Ask(asked_, nowUs);
}

void Appliance::HandleBlockReply(std::uint64_t nowUs) {
    ImageRecord* image = Current();
    int number = (packet_[2] << 8) | packet_[3];
    // A reply for another kind is not stored, since its number would land in the wrong image. It
    // counts as fruitless if an ask is open, and that ask is sent again.
    if (!image || packet_[1] != StartCodeOf(image->kind) + 1) {
        if (image) {
            ++image->badReplies;
        } else {
            ++stats_.strayBlockReplies;
        }
        if (awaiting_) {
            if (++fruitless_ > kFruitlessLimit) {
                CloseImage(ImageEnd::GaveUp);
            } else {
                Ask(asked_, nowUs);
            }
        }
        return;
    }
    // Called before the checks for duplicates and order, so the observer also sees resent and
    // unrequested blocks.
    if (observer_) observer_(observerContext_, BlockArrival{image->kind, number, nowUs});
    const std::uint8_t* payload = packet_.data() + 4;
    bool fresh = false;
    if (number < kMaxBlocks) {
        auto offset = static_cast<std::size_t>(number) * kBlockSize;
        auto slot = static_cast<std::size_t>(number);
        // The first copy of a block is the one kept. A later copy is only compared, and counts as
        // a bad reply if it differs.
        if (!image->have[slot]) {
            std::memcpy(image->data.data() + offset, payload, kBlockSize);
            image->have[slot] = 1;
            ++image->blocks;
            if (number > image->highestBlock) image->highestBlock = number;
            fresh = true;
            image->lastBlockUs = nowUs;
        } else if (std::memcmp(image->data.data() + offset, payload, kBlockSize) != 0) {
            ++image->badReplies;
        }
    }
    // While a stall's batch is open, replies before its last block are stored without sending
    // anything or touching awaiting_.
    if (aheadTo_ >= 0 && number >= aheadFrom_ && number < aheadTo_) {
        if (fresh) fruitless_ = 0;
        return;  // asked ahead: the last of them decides what comes next
    }
    // The batch's last block closes the window and then passes as a normal reply, because asked_
    // was set to it. AskNext picks up any block the batch missed. With no batch open aheadTo_ is
    // -1, which no block number equals.
    if (number == aheadTo_) aheadTo_ = -1;
    if (!awaiting_) {
        // Nothing was asked: the utility resent a block after its time-out.
        ++image->resends;
        return;
    }
    awaiting_ = false;
    // pastEndAsked_ is also set for a part block, so the number decides. With 300 bytes expected,
    // an answer to block 2 carries on as ordinary data, while one to block 3 lies past the end and
    // closes the image.
    if (pastEndAsked_ && number == asked_ && number >= image->expectedBlocks) {
        ++image->answeredPastEnd;
        CloseImage(ImageEnd::PastEnd);
        return;
    }
    if (number != asked_) {
        // The utility answers the first ask for a block other than 0 after a download request
        // with block 0; any other stranger is a block resent after its time-out.
        if (renumberOpen_ && number == 0 && asked_ != 0) {
            ++image->renumbered;
            renumberOpen_ = false;
        } else {
            ++image->resends;
        }
        if (++fruitless_ > kFruitlessLimit) {
            CloseImage(ImageEnd::GaveUp);
        } else {
            // The stranger's data is already stored if it was new, but the original ask is still
            // unanswered. With a first ask for block 5, block 0 is kept, counted as renumbered,
            // and 5 is asked again.
            Ask(asked_, nowUs);
        }
        return;
    }
    // Once a block other than 0 has come as asked, a later unexpected block 0 counts as a resend.
    if (number != 0) renumberOpen_ = false;
    fruitless_ = fresh ? 0 : fruitless_ + 1;
    const ImageKind kind = image->kind;
    // The configured disturbances are tried in the order drop, stop, stall, repeat, and the first
    // match returns, so a drop hides a stop set for the same block.
    if (config_.dropAfter.set && config_.dropAfter.kind == kind && config_.dropAfter.block == number) {
        CloseImage(ImageEnd::Dropped);
        dropRequested_ = true;
        return;
    }
    if (config_.stopAfter.set && config_.stopAfter.kind == kind && config_.stopAfter.block == number) {
        CloseImage(ImageEnd::Stopped);
        return;
    }
    if (config_.stallAt.set && !stallDone_ && config_.stallAt.kind == kind && config_.stallAt.block == number &&
        number + 1 < limitBlocks_) {
        stallDone_ = true;
        aheadFrom_ = number + 1;
        // After block 10 of 1000 this asks for blocks 11 to 210: 8 packets of 25 asks, the last
        // due 700 ms after the first. Their replies come to 200 times 132, or 26400 bytes.
        const int last = std::min(number + kStallAhead, limitBlocks_ - 1);
        std::uint8_t asks[kAsksPerPacket * 4];
        std::uint64_t at = nowUs;
        for (int first = aheadFrom_; first <= last; first += kAsksPerPacket, at += kAskBurstGapUs) {
            int length = 0;
            for (int block = first; block <= last && block < first + kAsksPerPacket; ++block) {
                const std::uint8_t request[4] = {0x03, 0x13, static_cast<std::uint8_t>(block >> 8),
                                                 static_cast<std::uint8_t>(block & 0xFF)};
                std::memcpy(asks + length, request, 4);
                length += 4;
            }
            Emit(asks, length, at);
        }
        aheadTo_ = last;
        asked_ = last;
        awaiting_ = true;
        // Reading is to pause from now, not from the last burst, so stallMs has to outlast the
        // bursts for all the replies to pile up.
        readsPausedUntilUs_ = nowUs + static_cast<std::uint64_t>(config_.stallMs) * 1000u;
        return;
    }
    // At most one entry fires per arrival. The repeated block returns here as a duplicate, so
    // listing a block twice asks for it two more times before the transfer moves on.
    for (std::size_t i = 0; i < config_.repeats.size(); ++i) {
        if (!repeatDone_[i] && config_.repeats[i].kind == kind && config_.repeats[i].block == number) {
            repeatDone_[i] = true;
            Ask(number, nowUs);
            return;
        }
    }
    AskNext(nowUs);
}

}  // namespace sim
