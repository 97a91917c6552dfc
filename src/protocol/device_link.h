#pragma once
#include <cstdint>
#include <memory>

#include "serial/byte_queue.h"
#include "serial/serial_port.h"

// Start codes of the image kinds; the data command is always start code + 1.
constexpr std::uint8_t StartCodeApplication = 0x11;
constexpr std::uint8_t StartCodeSettings = 0x38;
constexpr std::uint8_t StartCodeGraphicsChip = 0x1A;
constexpr std::uint8_t StartCodeSubsystem = 0x1C;

// The appliance's end of the serial link: its line settings, every packet the
// utility sends (each one write), and the packet queue that collects replies.
class DeviceLink : public SerialPort {
public:
    DeviceLink() = default;
    explicit DeviceLink(std::unique_ptr<platform::CommDevice> device) : SerialPort(std::move(device)) {}
    ~DeviceLink() override = default;

    int Open(int port, int baud);
    int Close();
    int SendQueued();
    int RequestDownload(std::uint8_t startCode);
    int RequestReboot();
    int RequestVersion();
    int SendCommand22();
    int RequestBootVersion();
    int RequestSystemId();
    int RequestProductId();
    int RequestInfineonProductId();
    int SendPICommand();
    int QueueByte(std::uint8_t byte);
    int SendBytes(int count, const std::uint8_t* bytes);
    // Appends the 132-byte block reply for `block` (83, dataCommand, hi, lo,
    // 128 bytes from image + block * 128) to the transmit queue and sends it.
    int SendBlockReply(std::uint8_t dataCommand, int block, const std::uint8_t* image);
    // The line flush pattern 9B 41 7F 8F 7A 9C, one write.
    int SendFlushPattern();

    ByteQueue PacketQueue;
};
