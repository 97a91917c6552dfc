#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "protocol/replies.h"
#include "protocol/reply_latency.h"
#include "serial/byte_queue.h"
#include "serial/serial_port.h"

// The appliance's end of the serial link: its line settings, every packet the
// utility sends (each one write), and the packet queue that collects replies.
// The port is its own: callers see the line only through what follows.
class DeviceLink {
public:
    DeviceLink() = default;
    explicit DeviceLink(std::unique_ptr<platform::CommDevice> device) : port_(std::move(device)) {}
    DeviceLink(const DeviceLink&) = delete;
    DeviceLink& operator=(const DeviceLink&) = delete;

    // --- The line ---
    int Open(int port, int baud);
    // Why the device refused the last Open (problem None when it did not).
    const platform::CommOpenFailure& OpenFailure() const;
    int Close();
    int RaiseControlLines();
    int LowerControlLines();
    // 1 once a packet of this open did not reach the line whole (SerialPort::PacketUnfinished).
    int PacketUnfinished() const;
    // Who is told of arrivals: the window (WM_DATA_ARRIVED, tagged with
    // OpenTag) and the worker's wake.
    void SetOwnerWindow(platform::MessageTarget* window);
    void SetReceiveWake(platform::WakeEvent* wake);
    // The number of the current or last open; an arrival tagged with a
    // smaller one was posted by an earlier open.
    unsigned OpenTag() const;
    // True while the port's byte trace (COMFLASH_BYTE_TRACE) is open.
    bool ByteTraceOpen() const;
    // The byte trace goes to `path` instead of COMFLASH_BYTE_TRACE's file.
    void SetByteTracePath(const std::string& path);

    // --- Received bytes ---
    // The window thread's read on WM_DATA_ARRIVED (SerialPort::Read): with no
    // worker reading, late replies are kept in the receive queue.
    int Read();
    // While on, the worker alone reads the port (see SerialPort::SetWorkerReads).
    void SetWorkerReads(bool on);
    // While on, the worker pauses and the port reads for it (SerialPort::SetWorkerPausing).
    void SetWorkerPausing(bool on);
    // Worker: reads what the driver holds and moves every received byte into
    // the packet queue, in order; true if the receive queue held any.
    bool CollectReceived();
    // True when the packet queue holds one whole reply; a full queue whose
    // first reply can never complete is dropped.
    bool WholeReplyQueued();
    // Takes the reply at the head of the packet queue (DecodeReply).
    bool TakeReply(Reply& reply);
    // Bytes waiting in the packet queue.
    int QueuedReplyBytes() const;
    // Drops every received byte, in the receive and the packet queue.
    void DropReceived();

    // --- Packets ---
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

    // --- Reply timing ---
    // Every reply taken that is the first after a packet sent adds how late it
    // came (see ReplyLatency); the engine clears it for each part of a run.
    ReplyLatency& Latency() { return latency_; }

private:
    int Request(RequestCode code);
    // Writes the transmit queue; a packet that went out awaits its reply.
    int Send();
    void SampleLatency(int replyBytes);
    SerialPort port_;
    ByteQueue PacketQueue;
    ReplyLatency latency_;
    int baud_ = 0;
    bool awaitingReply_ = false;
};
