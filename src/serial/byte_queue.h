#pragma once
#include <cstdint>

// A ring of 256 byte slots with 8-bit bookkeeping, holding at most 255 bytes.
// Used by value as the transmit, receive and packet queue; never allocates.
//
// Beyond its limits the queue protects its bookkeeping instead of wrapping it:
// Append on a full queue (255 bytes) drops the byte, and Take or Peek on an
// empty queue return 0 and change nothing. A wrapped count would make the reply
// framing read stale slots as replies.
struct ByteQueue {
    std::uint8_t count = 0;
    std::uint8_t readIndex = 0;
    std::uint8_t writeIndex = 0;
    std::uint8_t data[256];

    static constexpr std::uint8_t Capacity = 255;

    void Clear() {
        count = 0;
        readIndex = 0;
        writeIndex = 0;
    }
    std::uint8_t Count() const { return count; }
    void Append(std::uint8_t byte) {
        if (count == Capacity) return;
        data[writeIndex] = byte;
        writeIndex = static_cast<std::uint8_t>(writeIndex + 1);
        count = static_cast<std::uint8_t>(count + 1);
    }
    std::uint8_t Take() {
        if (count == 0) return 0;
        const std::uint8_t byte = data[readIndex];
        readIndex = static_cast<std::uint8_t>(readIndex + 1);
        count = static_cast<std::uint8_t>(count - 1);
        return byte;
    }
    std::uint8_t Peek() const { return count == 0 ? 0 : data[readIndex]; }
    void Discard() {
        readIndex = writeIndex;
        count = 0;
    }
};
