// The one place that picks a comm device for a port's name.
#include "platform/port_factory.h"

#include "platform/network_port.h"
#include "platform/port_name.h"
#include "platform/serial_ports.h"

namespace platform {
namespace {

// A record for each of the two devices a COM port may lead to.
struct PairedTransfer final : CommTransfer {
    std::unique_ptr<CommTransfer> local;
    std::unique_ptr<CommTransfer> network;
};

// Open and Close run when no other call is in progress, so the device in
// use changes only there.
class ComPortRouter final : public CommDevice {
public:
    ComPortRouter(std::unique_ptr<CommDevice> local, std::unique_ptr<NetworkPortDevice> network)
        : local_(std::move(local)), network_(std::move(network)), active_(local_.get()) {}

    std::unique_ptr<CommTransfer> CreateTransfer() override {
        auto pair = std::make_unique<PairedTransfer>();
        pair->local = local_->CreateTransfer();
        pair->network = network_->CreateTransfer();
        if (!pair->local || !pair->network) return nullptr;
        return pair;
    }
    CommOpenResult Open(int port) override {
        Close();
        char name[sizeof(CommOpenFailure::device)];
        const bool named = ComPortDevice(port, name, sizeof name);
        active_ = local_.get();
        if (named && IsNetworkPortName(name)) {
            active_ = network_.get();
            network_->SetPortName(name);
        }
        const CommOpenResult result = active_->Open(port);
        const CommOpenFailure& failure = active_->LastOpenFailure();
        if (result == CommOpenResult::Opened) ClearOpenFailure();
        else SetOpenFailure(failure.problem, port, failure.device, failure.systemError, failure.nameLimit);
        return result;
    }
    bool IsOpen() const override { return active_->IsOpen(); }
    void Close() override { active_->Close(); }
    int SetEventMask(std::uint32_t mask) override { return active_->SetEventMask(mask); }
    int WaitEvent(std::uint32_t* events) override { return active_->WaitEvent(events); }
    void CancelWait() override { active_->CancelWait(); }
    int SetQueueSizes(std::uint32_t input, std::uint32_t output) override {
        return active_->SetQueueSizes(input, output);
    }
    int Purge(std::uint32_t flags) override { return active_->Purge(flags); }
    int SetTimeouts(const CommTimeouts& timeouts) override { return active_->SetTimeouts(timeouts); }
    int ClearErrors(std::uint32_t* errors, CommStatus* status) override { return active_->ClearErrors(errors, status); }
    int GetLineSettings(CommLineSettings& settings) override { return active_->GetLineSettings(settings); }
    int SetLineSettings(const CommLineSettings& settings) override { return active_->SetLineSettings(settings); }
    int SetControlLines(const CommLineSettings& settings) override { return active_->SetControlLines(settings); }
    CommIo StartWrite(CommTransfer& record, const std::uint8_t* bytes, std::uint32_t count,
                      std::uint32_t* written) override {
        return active_->StartWrite(Of(record), bytes, count, written);
    }
    CommIo StartRead(CommTransfer& record, std::uint8_t* buffer, std::uint32_t count, std::uint32_t* read) override {
        return active_->StartRead(Of(record), buffer, count, read);
    }
    CommIo PollTransfer(CommTransfer& record, std::uint32_t* transferred, std::uint8_t* readBuffer) override {
        return active_->PollTransfer(Of(record), transferred, readBuffer);
    }
    CommIo WaitTransfer(CommTransfer& record, std::uint32_t milliseconds, std::uint32_t* transferred) override {
        return active_->WaitTransfer(Of(record), milliseconds, transferred);
    }
    bool TransferBusy(CommTransfer& record) override { return active_->TransferBusy(Of(record)); }
    void CancelTransfer(CommTransfer& record) override { active_->CancelTransfer(Of(record)); }

private:
    CommTransfer& Of(CommTransfer& record) const {
        auto& pair = static_cast<PairedTransfer&>(record);
        return active_ == local_.get() ? *pair.local : *pair.network;
    }

    std::unique_ptr<CommDevice> local_;
    std::unique_ptr<NetworkPortDevice> network_;
    CommDevice* active_;
};

}  // namespace

std::unique_ptr<CommDevice> CreatePortDevice(const char* portName) {
    if (!IsNetworkPortName(portName)) return CreateCommDevice(portName);
    char reason[96];
    PortAddress address;
    if (ParsePortName(portName, address, reason, sizeof reason) == PortScheme::Invalid) return nullptr;
    auto device = CreateNetworkPortDevice();
    if (!device || !device->SetPortName(portName)) return nullptr;
    return device;
}

bool UsablePortName(const char* portName, char* reason, std::size_t size) {
    PortAddress address;
    return ParsePortName(portName, address, reason, size) != PortScheme::Invalid;
}

std::unique_ptr<CommDevice> CreateComPortDevice() {
    auto local = CreateCommDevice();
    auto network = CreateNetworkPortDevice();
    if (!local || !network) return local;
    return std::make_unique<ComPortRouter>(std::move(local), std::move(network));
}

}  // namespace platform
