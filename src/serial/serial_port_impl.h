#pragma once
#include <memory>
#include <mutex>
#include <thread>

#include "platform/comm_device.h"
#include "serial/serial_port.h"

// The private part of SerialPort, shared by its two source files.
struct SerialPort::Impl {
    std::unique_ptr<platform::CommDevice> Device;  // PortHandle: open or not
    std::unique_ptr<platform::CommTransfer> ReadOverlapped;
    std::unique_ptr<platform::CommTransfer> WriteOverlapped;
    std::thread ReceiveThread;
    std::atomic<platform::MessageTarget*> OwnerWindow{nullptr};
    std::atomic<platform::WakeEvent*> ReceiveWake{nullptr};
    // Guards the device against Close while Read checks and reads it, so a
    // read never reaches a descriptor the system has handed to another file.
    // A reader holds it from the status query to the last byte appended
    // (ReceiveLock inside it, never the other way round).
    std::mutex PortLock;
    // A worker reads the device itself; Read leaves it alone.
    std::atomic<bool> WorkerReads{false};
    // The worker pauses: the receive thread reads (see SetWorkerPausing).
    std::atomic<bool> WorkerPausing{false};
    // The number of the last open (see OpenTag).
    std::atomic<unsigned> OpenTag{0};
    // A read left bytes in the driver because the receive queue was full; the
    // worker asks for another read once it has made room.
    std::atomic<bool> LeftInDriver{false};
    // A packet of this open did not reach the line whole (see PacketUnfinished).
    std::atomic<bool> PacketUnfinished{false};
    // Reply timing (see LastWriteTiming): the writer clears the arrival
    // before it writes, the first reader of what came after stamps it.
    std::atomic<std::uint64_t> WrittenUs{0};
    std::atomic<std::uint32_t> WrittenBytes{0};
    std::atomic<std::uint64_t> FirstArrivalUs{0};
    void StampArrival(std::uint64_t nowUs) {
        std::uint64_t none = 0;
        FirstArrivalUs.compare_exchange_strong(none, nowUs);
    }
};
