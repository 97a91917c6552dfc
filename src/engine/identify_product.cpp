// UpdateRun: identification of the attached product.
#include <cstdio>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_trace.h"
#include "engine/update_run.h"

namespace {

constexpr int RequestInterval = 50;     // ticks between identification requests
constexpr int Command22Settle = 200;    // ticks after command 22

// The identification requests in step order; each is followed by a wait of
// RequestInterval ticks, so request i is step 2 i and its wait step 2 i + 1.
struct IdentifyRequest {
    int (DeviceLink::*send)();
    const char* trace;
};

constexpr IdentifyRequest Requests[] = {
    {&DeviceLink::RequestSystemId, "\r\nRequesting System ID\r\n"},
    {&DeviceLink::RequestProductId, "\r\nRequesting Product Info\r\n"},
    {&DeviceLink::RequestVersion, "\r\nRequesting Product Verion Info\r\n"},
    {&DeviceLink::RequestBootVersion, "\r\nRequesting Product Boot Verion Info\r\n"},
    {&DeviceLink::RequestInfineonProductId, "\r\nRequesting Product Verion\r\n"},
};
constexpr int RequestCount = sizeof Requests / sizeof Requests[0];
constexpr int FirstStep = 4;                    // the version request
constexpr int RepeatStep = 2 * RequestCount;    // all sent: once more if nothing came
constexpr int LeaveStep = RepeatStep + 1;         // one pass more, then done

bool IsVersion125(const std::uint8_t* version) {
    return version[0] == 1 && version[1] == 2 && version[2] == 5;
}

}  // namespace

std::uint8_t UpdateRun::IdentifyProduct() {
    BlockResendCount = 0;
    BlockNumber = 0;
    InfineonReplySeen = 0;
    // A stray byte from an earlier run (a plug-in glitch, a late reply) at the
    // head of the packet queue would wedge the framing for every later run.
    Link.DropReceived();

    if (Link.Open(ComPort, BaudRate) != 1) {
        voice_.PortNotOpened(Link.OpenFailure());
        Record.portNotOpened = true;
        Link.LowerControlLines();
        return 0;
    }
    Link.Latency().Clear();
    RecordAdapter();
    voice_.Status(RunStatus::Identifying);
    Link.RaiseControlLines();
    Pause(100);

    RequestIdentification();
    if (Halted()) {
        Link.Close();
        return 0xFF;
    }
    DecideProductId();
    Link.Close();
    if (DataReceived && ProductId == 0xFF) ProductId = 0;
    Link.LowerControlLines();
    return ProductId;
}

void UpdateRun::RequestIdentification() {
    // The first pass acts on the version request at once, and the requests
    // follow each other RequestInterval ticks apart.
    int step = FirstStep;
    bool bytesSeen = false;
    bool firstPass = true;
    bool leave = false;
    while (!leave && !Halted()) {
        if (MoveReceivedBytes()) bytesSeen = true;
        if (Timeout == 0 && !firstPass) {
            ArmTimeout(RequestInterval);
            ++step;
        }
        firstPass = false;
        if (Link.WholeReplyQueued()) ReplyHandler();
        Tick();
        if (step < RepeatStep && step % 2 == 0) {
            const IdentifyRequest& request = Requests[step / 2];
            ArmTimeout(RequestInterval);
            SendRequest(request.send);
            RUN_TRACE("%s", request.trace);
            ++step;
        } else if (step == RepeatStep) {
            // Nothing at all came back: the whole sequence once more, all five requests.
            step = bytesSeen ? LeaveStep : 0;
            bytesSeen = true;
        } else if (step == LeaveStep) {
            leave = true;  // a pass after the last wait, as every step has
        }
        // Odd steps are waits: the time-out advances them.
    }
}

void UpdateRun::DecideProductId() {
    const std::uint8_t hint = SystemIdLists[2];  // element 1 of list A
    if (hint != 0) {
        if (hint >= 1 && hint <= 7) ProductId = hint;
        return;
    }
    if ((IsVersion125(AppVersion) || IsVersion125(BootVersion)) && !InfineonReplySeen) {
        if (ProductId == 0xFF) ProductId = 1;
        Record.identity.command22 = true;
        AppImageName = FixedApplicationImageName;
        // A probe changes nothing: it only says that an update would send it.
        if (!IdentifyOnly) {
            SendRequest(&DeviceLink::SendCommand22);
            Wait(Command22Settle);
            ArmTimeout(Command22Settle);
        }
    }
    if (AppVersion[1] == 5 && !(AppVersion[0] == 1 && AppVersion[2] == 0)) ProductId = 0;
}

void UpdateRun::RecordIdentity() {
    IdentityRecord& identity = Record.identity;
    identity.portOpened = !Record.portNotOpened;
    identity.answered = DataReceived != 0;
    identity.brandRejected = ResultCode == InvalidProduct;
    identity.productReplySeen = InfineonReplySeen != 0;
    identity.productId = ProductId;
    identity.family = ProductFamily;
    for (int i = 0; i < 3; ++i) {
        identity.appVersion[i] = AppVersion[i];
        identity.bootVersion[i] = BootVersion[i];
    }
    identity.boardRevision = BoardRevision;
    identity.oemId = OemId;
    identity.users = NumberOfUsers;
    identity.systems = NumberOfSystems;
    for (int i = 0; i < 27; ++i) identity.systemIdLists[i] = SystemIdLists[i];
    identity.languageIndex = LanguageIndex;
    std::snprintf(identity.appImage, sizeof identity.appImage, "%s", AppImageName.c_str());
    if (!Record.portNotOpened) {
        Record.identificationLatency = Link.Latency().Summary();
        TraceIfLate(Record.identificationLatency);
    }
}
