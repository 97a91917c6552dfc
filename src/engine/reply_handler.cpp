// UpdateRun: the reactions to each decoded reply.
#include <cstdio>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_trace.h"
#include "engine/update_run.h"
#include "protocol/oem_table.h"
#include "protocol/replies.h"

void UpdateRun::ReplyHandler() {
    Reply reply;
    while (Link.TakeReply(reply)) {
        if (!React(reply)) return;
        if (Link.QueuedReplyBytes() == 0) return;
    }
}

bool UpdateRun::React(const Reply& reply) {
    switch (reply.code) {
    case ReplyBlockRequest: return OnBlockRequest(reply.block);
    case ReplyVersion: OnVersion(reply); break;
    case ReplyBootVersion: OnBootVersion(reply); break;
    case ReplySystemId: OnSystemIds(reply); break;
    case ReplyProductId: OnProductId(reply); break;
    case ReplyInfineonProductId: OnInfineonProductId(reply); break;
    default: break;  // unknown code: only the length and the code were taken
    }
    return true;
}

bool UpdateRun::OnBlockRequest(int block) {
    // A request outside a transfer (say, a past-the-end request repeated
    // during the pause between images) must not end the next image.
    if (TransferMode != Transferring) return true;
    ++blockRequests_;
    if (block == BlockNumber && BlockNumber != 0) {
        SendRepeatAnswer();
        RUN_TRACE("Retry at %4.4X\r\n", BlockNumber);
        --BlockNumber;
        return true;
    }
    BlockNumber = block;
    if (RenumberPending == 1 && block != 0) {
        BlockNumber = 0;
        block = 0;
        RenumberPending = 0;
    }
    if (!BlockInsideImage(block)) ImageEndReached = 1;
    if (ImageEndReached) {
        voice_.ProgressBar(0);
        TransferMode = TransferDone;
        ReportCompleted();
        return false;
    }
    Pause(2);
    BlockResendCount = 0;
    SendBlock(block);
    ShowProgress(block);
    return true;
}

void UpdateRun::OnVersion(const Reply& reply) {
    for (int i = 0; i < 3; ++i) AppVersion[i] = reply.version[i];
    RUN_TRACE("Product Returned Version\t\t\t- %d.%d.%d\r\n", AppVersion[0], AppVersion[1], AppVersion[2]);
    OemId = 0xFF;
    if (!reply.extended) return;
    if (reply.extraFields >= 1) {
        OemId = reply.oemId;
        RUN_TRACE("Product Returned ID\t\t\t\t- %d\r\n", OemId);
    }
    if (reply.extraFields >= 2) {
        NumberOfUsers = reply.users;
        RUN_TRACE("Product Returned %d Number of Users\r\n", NumberOfUsers);
    }
    if (reply.extraFields >= 3) {
        NumberOfSystems = reply.systems;
        RUN_TRACE("Product Returned %d Number of Systems\r\n", NumberOfSystems);
    }
    if (Options.OemName[0] != '\0') {
        OemId = FindOemIndex(OemId, Options.OemName);
        RUN_TRACE("OEM changed to %s, %d\r\n", Options.OemName, OemId);
    }
}

void UpdateRun::OnBootVersion(const Reply& reply) {
    for (int i = 0; i < 3; ++i) {
        BootVersion[i] = reply.bootVersion[i];
        AppVersion[i] = reply.version[i];
    }
    RUN_TRACE("Product Returned Boot Version\t\t\t- %d.%d.%d\r\n", BootVersion[0], BootVersion[1], BootVersion[2]);
    RUN_TRACE("Product Returned Version\t\t\t- %d.%d.%d\r\n", AppVersion[0], AppVersion[1], AppVersion[2]);
}

void UpdateRun::OnSystemIds(const Reply& reply) {
    // Lists A, B and C start at 0, 9 and 17; a list that did not come keeps
    // what it held, and so do the entries beyond what came.
    static constexpr int ListStart[3] = {0, 9, 17};
    for (int i = 0; i < 3; ++i) {
        const SystemIdList& list = reply.lists[i];
        if (!list.present) continue;
        std::uint8_t* target = &SystemIdLists[ListStart[i]];
        target[0] = list.count;
        for (int k = 0; k < list.taken; ++k) target[1 + k] = list.bytes[k];
    }
}

void UpdateRun::OnProductId(const Reply& reply) {
    ProductId = reply.productId;
    BoardRevision = reply.boardRevision;
    RUN_TRACE("Product Returned Product ID\t\t- 0x%2.2x\r\n", ProductId);
    RUN_TRACE("Product Returned Board Revision\t\t- 0x%2.2x\r\n", BoardRevision);
}

void UpdateRun::OnInfineonProductId(const Reply& reply) {
    ProductId = reply.productId;
    BoardRevision = reply.boardRevision;
    RUN_TRACE("Product Returned Infineon Product ID\t\t- 0x%2.2x\r\n", ProductId);
    RUN_TRACE("Product Returned Infineon Board Revision\t- 0x%2.2x\r\n", BoardRevision);
    InfineonReplySeen = 1;
    ProductFamily = ProductId;
    // A brand that comes later does not change this choice: what it was made by is kept.
    Record.identity.productReplyOemId = OemId;
    if (OemId > 9) {
        ResultCode = InvalidProduct;
        RUN_TRACE("ERROR - Product Returned unexpected ID number - 0x%2.2x\r\n", OemId);
        AppImageName.clear();
    } else {
        AppImageName = FirmwareCatalogue::ApplicationImage(ProductFamily, OemId, LanguageIndex);
        RUN_TRACE("\r\nAttempting to find Application File\t\t- %s\r\n", AppImageName.c_str());
    }
}

// A block that starts before the end of the image is part of it; a final part
// block goes out padded (LoadImage fills the rest of it with 0xFF).
bool UpdateRun::BlockInsideImage(int block) const {
    if (block < 0) return false;
    const unsigned limit = ImageLength < ImageBufferSize ? ImageLength : ImageBufferSize;
    return static_cast<unsigned long long>(block) * BlockSize < limit;
}

void UpdateRun::ShowProgress(int block) {
    // In double, held as single precision, then cut: 3712 / 12800 * 100 is
    // 28.999... in double but 29 as a float, which is what the operator expects.
    const double exact = static_cast<double>(block) * BlockSize / ImageLength * 100.0;
    const float held = static_cast<float>(exact);
    const int p = static_cast<int>(held);
    int shown = p;
    if (p != ProgressPercent) {
        if (p == 99) shown = 100;
        voice_.TransferProgress(p, shown);
    }
    ProgressPercent = static_cast<std::uint8_t>(shown);
}
