#include "catalogue/firmware_catalogue.h"
#include "engine/run_trace.h"
#include "engine/update_run.h"

namespace {

constexpr int RequestInterval = 50;     // ticks between identification requests
constexpr int Command22Settle = 200;    // ticks after command 22

bool IsVersion125(const std::uint8_t* version) {
    return version[0] == 1 && version[1] == 2 && version[2] == 5;
}

}  // namespace

std::uint8_t UpdateRun::IdentifyProduct() {
    int step = 4;
    bool bytesSeen = false;
    BlockResendCount = 0;
    BlockNumber = 0;
    InfineonReplySeen = 0;
    // A stray byte from an earlier run (a plug-in glitch, a late reply) at the
    // head of the packet queue would wedge the framing for every later run.
    Link.ClearReceiveQueue();
    Link.PacketQueue.Clear();

    if (Link.Open(ComPort, BaudRate) != 1) {
        Link.LowerControlLines();
        return 0;
    }
    Status(RunStatus::Identifying);
    Link.RaiseControlLines();
    Pause(100);

    // The first pass acts on step 4 at once, so the version request goes out
    // first and the three requests follow each other 50 ticks apart.
    bool firstPass = true;
    bool leave = false;
    while (!leave && !Halted()) {
        if (MoveReceivedBytes()) bytesSeen = true;
        if (Timeout == 0 && !firstPass) {
            ArmTimeout(RequestInterval);
            ++step;
        }
        firstPass = false;
        if (WholeReplyQueued()) ReplyHandler();
        Tick();
        switch (step) {
        case 0:
            ArmTimeout(RequestInterval);
            SendRequest(&DeviceLink::RequestSystemId);
            RUN_TRACE("\r\nRequesting System ID\r\n");
            step = 1;
            break;
        case 2:
            ArmTimeout(RequestInterval);
            SendRequest(&DeviceLink::RequestProductId);
            RUN_TRACE("\r\nRequesting Product Info\r\n");
            step = 3;
            break;
        case 4:
            ArmTimeout(RequestInterval);
            SendRequest(&DeviceLink::RequestVersion);
            RUN_TRACE("\r\nRequesting Product Verion Info\r\n");
            step = 5;
            break;
        case 6:
            ArmTimeout(RequestInterval);
            SendRequest(&DeviceLink::RequestBootVersion);
            RUN_TRACE("\r\nRequesting Product Boot Verion Info\r\n");
            step = 7;
            break;
        case 8:
            ArmTimeout(RequestInterval);
            SendRequest(&DeviceLink::RequestInfineonProductId);
            RUN_TRACE("\r\nRequesting Product Verion\r\n");
            step = 9;
            break;
        case 10:
            if (!bytesSeen) {
                // Nothing at all came back: the whole sequence once more, all five requests.
                bytesSeen = true;
                step = 0;
            } else {
                step = 11;
            }
            break;
        case 11:
            leave = true;
            break;
        default:
            break;  // 1, 3, 5, 7, 9: the time-out advances the step
        }
    }
    if (Halted()) {
        Link.Close();
        return 0xFF;
    }

    const std::uint8_t hint = SystemIdLists[2];  // element 1 of list A
    if (hint != 0) {
        if (hint >= 1 && hint <= 7) ProductId = hint;
    } else {
        if ((IsVersion125(AppVersion) || IsVersion125(BootVersion)) && !InfineonReplySeen) {
            if (ProductId == 0xFF) ProductId = 1;
            SendRequest(&DeviceLink::SendCommand22);
            AppImageName = FixedApplicationImageName;
            Wait(Command22Settle);
            ArmTimeout(Command22Settle);
        }
        if (AppVersion[1] == 5 && !(AppVersion[0] == 1 && AppVersion[2] == 0)) ProductId = 0;
    }
    Link.Close();
    if (DataReceived && ProductId == 0xFF) ProductId = 0;
    Link.LowerControlLines();
    return ProductId;
}
