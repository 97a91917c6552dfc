/*
 * Builds packets for the appliance and collects its replies over one serial port. Outgoing bytes
 * gather in the port's transmit queue until Send writes them, so what QueueByte left there goes
 * out ahead of the next packet. Incoming bytes move from the port's receive queue to PacketQueue
 * in CollectReceived; WholeReplyQueued then tells when TakeReply may be called. Send and TakeReply
 * share awaitingReply_, which selects the replies whose delay is recorded.
 */
#include "protocol/device_link.h"

namespace {

constexpr std::uint8_t RequestPrefix = 0x01;
constexpr std::uint8_t BlockReplyCode = 0x83;
constexpr int BlockBytes = 128;

}  // namespace

int DeviceLink::Open(int port, int baud) {
    baud_ = baud;
    // A request sent before this open must not have its delay measured against a reply that comes
    // after it.
    awaitingReply_ = false;
    return port_.Open(port, static_cast<unsigned>(baud), 'n', 8, 1.0f);
}

const platform::CommOpenFailure& DeviceLink::OpenFailure() const { return port_.OpenFailure(); }

int DeviceLink::Close() { return port_.Close(); }

int DeviceLink::RaiseControlLines() { return port_.RaiseControlLines(); }

int DeviceLink::LowerControlLines() { return port_.LowerControlLines(); }

int DeviceLink::PacketUnfinished() const { return port_.PacketUnfinished(); }

void DeviceLink::SetOwnerWindow(platform::MessageTarget* window) { port_.SetOwnerWindow(window); }

void DeviceLink::SetReceiveWake(platform::WakeEvent* wake) { port_.SetReceiveWake(wake); }

unsigned DeviceLink::OpenTag() const { return port_.OpenTag(); }

bool DeviceLink::ByteTraceOpen() const { return port_.ByteTrace.IsOpen(); }

void DeviceLink::SetByteTracePath(const std::string& path) { port_.ByteTracePath = path; }

int DeviceLink::Read() { return port_.Read(); }

void DeviceLink::SetWorkerReads(bool on) { port_.SetWorkerReads(on); }

void DeviceLink::SetWorkerPausing(bool on) { port_.SetWorkerPausing(on); }

bool DeviceLink::CollectReceived() {
    // What the driver holds is read here, without waiting for the window
    // thread's turn.
    port_.ReadForWorker();
    if (!port_.ReceiveQueueHasBytes()) return false;
    port_.MoveReceivedBytes(PacketQueue);
    return true;
}

// The first byte is the length of what follows, so a length of 3 needs 4 bytes queued. A length of
// 0 also passes here, and DecodeReply then rejects it and empties the queue.
bool DeviceLink::WholeReplyQueued() {
    if (PacketQueue.Count() == 0) return false;
    if (PacketQueue.Count() > PacketQueue.Peek()) return true;
    // A full queue whose first reply is still incomplete can never complete
    // (a length of 255 needs 256 bytes): drop it instead of wedging the run.
    if (PacketQueue.Count() == ByteQueue::Capacity) PacketQueue.Discard();
    return false;
}

// Call only after WholeReplyQueued returned true: on a reply still arriving, DecodeReply empties
// the queue and the part received is lost.
bool DeviceLink::TakeReply(Reply& reply) {
    // Measured before decoding, which takes these bytes off the queue; the added 1 is the length
    // byte.
    const int bytes = PacketQueue.Count() != 0 ? PacketQueue.Peek() + 1 : 0;
    if (!DecodeReply(PacketQueue, reply)) return false;
    if (awaitingReply_) SampleLatency(bytes);
    // Further replies to the same packet are not timed, as their delay would not be counted from
    // that write.
    awaitingReply_ = false;
    return true;
}

// At 9600 baud a 2-byte request takes 2083 us and a 5-byte reply 5208 us, so an arrival 9000 us
// after the write is recorded as 1709 us late.
void DeviceLink::SampleLatency(int replyBytes) {
    const SerialPort::WriteTiming timing = port_.LastWriteTiming();
    // Without both timestamps there is nothing to measure, and a baud rate of 0 would divide by
    // zero.
    if (timing.writtenUs == 0 || timing.firstArrivalUs == 0 || baud_ <= 0) return;
    // Ten bits a byte (8N1); the write returns as the bytes start out.
    const auto wireUs = [this](std::uint64_t bytes) { return bytes * 10u * 1000000u / static_cast<unsigned>(baud_); };
    const std::uint64_t expected = timing.writtenUs + wireUs(timing.bytes) + wireUs(static_cast<unsigned>(replyBytes));
    // An arrival earlier than expected counts as 0; the unsigned subtraction would otherwise wrap
    // to a huge delay.
    latency_.Add(timing.firstArrivalUs > expected ? timing.firstArrivalUs - expected : 0);
}

int DeviceLink::Send() {
    const int sent = port_.Write(port_.TransmitQueue);
    // A write that returned 0 leaves the flag as it was.
    if (sent != 0) awaitingReply_ = true;
    return sent;
}

int DeviceLink::QueuedReplyBytes() const { return PacketQueue.Count(); }

void DeviceLink::DropReceived() {
    port_.ClearReceiveQueue();
    PacketQueue.Clear();
}

int DeviceLink::SendQueued() { return Send(); }

int DeviceLink::RequestDownload(std::uint8_t startCode) {
    port_.TransmitQueue.Append(RequestPrefix);
    port_.TransmitQueue.Append(startCode);
    return Send();
}

// Version, for example, goes out as 01 15.
int DeviceLink::Request(RequestCode code) { return RequestDownload(static_cast<std::uint8_t>(code)); }

int DeviceLink::RequestReboot() { return Request(RequestCode::Reboot); }
int DeviceLink::RequestVersion() { return Request(RequestCode::Version); }
int DeviceLink::SendCommand22() { return Request(RequestCode::Command22); }
int DeviceLink::RequestBootVersion() { return Request(RequestCode::BootVersion); }
int DeviceLink::RequestSystemId() { return Request(RequestCode::SystemId); }
int DeviceLink::RequestProductId() { return Request(RequestCode::ProductId); }
int DeviceLink::RequestInfineonProductId() { return Request(RequestCode::InfineonProductId); }

int DeviceLink::SendPICommand() {
    port_.TransmitQueue.Append(0x0D);
    port_.TransmitQueue.Append(0x50);
    port_.TransmitQueue.Append(0x49);
    port_.TransmitQueue.Append(0x0D);
    return Send();
}

int DeviceLink::QueueByte(std::uint8_t byte) {
    port_.TransmitQueue.Append(byte);
    return 1;
}

int DeviceLink::SendBytes(int count, const std::uint8_t* bytes) {
    // Bytes the queue cannot hold would be dropped while the write reported
    // success: such a call sends nothing and fails.
    if (count < 0 || (count > 0 && bytes == nullptr) || count > ByteQueue::Capacity - port_.TransmitQueue.Count())
        return 0;
    // Room was checked against what is already queued: with 250 bytes waiting, 5 more fit and 6
    // are refused.
    for (int i = 0; i < count; ++i) port_.TransmitQueue.Append(bytes[i]);
    return Send();
}

// Block 300 is sent as 01 2C with the data at image + 38400; the caller's image must reach to the
// end of that block.
int DeviceLink::SendBlockReply(std::uint8_t dataCommand, int block, const std::uint8_t* image) {
    if (block < 0 || block > 0xFFFF || image == nullptr) return 0;
    port_.TransmitQueue.Append(BlockReplyCode);
    port_.TransmitQueue.Append(dataCommand);
    port_.TransmitQueue.Append(static_cast<std::uint8_t>(block >> 8));
    port_.TransmitQueue.Append(static_cast<std::uint8_t>(block & 0xFF));
    const std::uint8_t* data = image + static_cast<long>(block) * BlockBytes;
    for (int i = 0; i < BlockBytes; ++i) port_.TransmitQueue.Append(data[i]);
    return Send();
}

int DeviceLink::SendFlushPattern() {
    static const std::uint8_t Pattern[] = {0x9B, 0x41, 0x7F, 0x8F, 0x7A, 0x9C};
    for (std::uint8_t byte : Pattern) port_.TransmitQueue.Append(byte);
    return Send();
}
