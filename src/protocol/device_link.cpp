/*
 * Builds the packets sent to the appliance. Each sender appends its bytes to the one shared
 * transmit queue and hands the whole queue to Write, so a packet goes out as a single write. Bytes
 * left there by QueueByte therefore precede the next packet. Replies play no part here; they
 * collect in PacketQueue.
 */
#include "protocol/device_link.h"

namespace {

constexpr std::uint8_t RequestPrefix = 0x01;
constexpr std::uint8_t BlockReplyCode = 0x83;
constexpr int BlockBytes = 128;

}  // namespace

int DeviceLink::Open(int port, int baud) { return SerialPort::Open(port, static_cast<unsigned>(baud), 'n', 8, 1.0f); }

int DeviceLink::Close() { return SerialPort::Close(); }

int DeviceLink::SendQueued() { return Write(TransmitQueue); }

int DeviceLink::RequestDownload(std::uint8_t startCode) {
    TransmitQueue.Append(RequestPrefix);
    TransmitQueue.Append(startCode);
    return Write(TransmitQueue);
}

// These requests carry nothing but a code, so they reuse the two-byte download packet: a reboot
// goes out as 01 14.
int DeviceLink::RequestReboot() { return RequestDownload(0x14); }
int DeviceLink::RequestVersion() { return RequestDownload(0x15); }
int DeviceLink::SendCommand22() { return RequestDownload(0x16); }
int DeviceLink::RequestBootVersion() { return RequestDownload(0x17); }
int DeviceLink::RequestSystemId() { return RequestDownload(0x2F); }
int DeviceLink::RequestProductId() { return RequestDownload(0x6E); }
int DeviceLink::RequestInfineonProductId() { return RequestDownload(0x6F); }

int DeviceLink::SendPICommand() {
    TransmitQueue.Append(0x0D);
    TransmitQueue.Append(0x50);
    TransmitQueue.Append(0x49);
    TransmitQueue.Append(0x0D);
    return Write(TransmitQueue);
}

// Sends nothing itself: the byte waits for SendQueued or the next packet. The result is 1 even
// when a full queue dropped the byte.
int DeviceLink::QueueByte(std::uint8_t byte) {
    TransmitQueue.Append(byte);
    return 1;
}

int DeviceLink::SendBytes(int count, const std::uint8_t* bytes) {
    // Bytes the queue cannot hold would be dropped while the write reported
    // success: such a call sends nothing and fails.
    if (count < 0 || (count > 0 && bytes == nullptr) || count > ByteQueue::Capacity - TransmitQueue.Count())
        return 0;
    for (int i = 0; i < count; ++i) TransmitQueue.Append(bytes[i]);
    return Write(TransmitQueue);
}

int DeviceLink::SendBlockReply(std::uint8_t dataCommand, int block, const std::uint8_t* image) {
    // The block number must fit the two header bytes, high byte first: block 291 goes out as 01
    // 23.
    if (block < 0 || block > 0xFFFF || image == nullptr) return 0;
    TransmitQueue.Append(BlockReplyCode);
    TransmitQueue.Append(dataCommand);
    TransmitQueue.Append(static_cast<std::uint8_t>(block >> 8));
    TransmitQueue.Append(static_cast<std::uint8_t>(block & 0xFF));
    // Block 291 starts at byte 37248. The image's length is unknown here, so the caller must pass
    // only blocks whose 128 bytes lie inside the buffer.
    const std::uint8_t* data = image + static_cast<long>(block) * BlockBytes;
    for (int i = 0; i < BlockBytes; ++i) TransmitQueue.Append(data[i]);
    return Write(TransmitQueue);
}

int DeviceLink::SendFlushPattern() {
    static const std::uint8_t Pattern[] = {0x9B, 0x41, 0x7F, 0x8F, 0x7A, 0x9C};
    for (std::uint8_t byte : Pattern) TransmitQueue.Append(byte);
    return Write(TransmitQueue);
}
