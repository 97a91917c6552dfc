/*
 * Works through the appliance's queued replies and drives the firmware transfer from them. During
 * a transfer the appliance sets the pace: each block request is answered with a block, a repeat
 * answer or the end of the transfer, and progress is shown from the block number. The other
 * replies store version, brand and product details in the dialog's fields. Their order matters,
 * because the Infineon product reply picks the application image using the brand ID that a version
 * reply stored.
 */
#include <cstdio>

#include "catalogue/firmware_catalogue.h"
#include "engine/run_trace.h"
#include "engine/update_dialog.h"
#include "platform/debug_output.h"
#include "protocol/oem_table.h"
#include "ui/main_window_template.h"
#include "ui/string_table.h"

namespace {

constexpr std::uint8_t ReplyBlockRequest = 19;
constexpr std::uint8_t ReplyVersion = 21;
constexpr std::uint8_t ReplyBootVersion = 23;
constexpr std::uint8_t ReplySystemId = 47;
constexpr std::uint8_t ReplyProductId = 110;
constexpr std::uint8_t ReplyInfineonProductId = 111;

// Takes `n` fields when they are all queued. A reply cut short takes what is
// left and is dropped: it never reads slots that hold no received byte.
bool TakeFields(ByteQueue& queue, std::uint8_t* fields, int n) {
    if (queue.Count() < n) {
        queue.Discard();
        return false;
    }
    for (int i = 0; i < n; ++i) fields[i] = queue.Take();
    return true;
}

// Fills one counted list of the system ID reply. Positions beyond the list's
// capacity take no byte, so the next queued byte is read as the next count.
void TakeList(ByteQueue& queue, std::uint8_t* list, int capacity) {
    // A count above the capacity is stored unchanged in slot 0, so readers must cap it themselves:
    // a count of 200 for an 8-entry list still stores at most 8 bytes.
    const std::uint8_t count = queue.Take();
    list[0] = count;
    for (int position = 0; position < count && position < capacity && queue.Count() > 0; ++position)
        list[1 + position] = queue.Take();
}

}  // namespace

// Handles replies until the queue is empty, so one call may serve several. Call it only once a
// whole reply has been queued: a reply whose tail is still on its way is discarded together with
// everything else in the queue.
void UpdateDialog::ReplyHandler() {
    ByteQueue& queue = Link.PacketQueue;
    for (;;) {
        const std::uint8_t length = queue.Take();
        if (queue.Count() == 0 || length == 0) {
            queue.Discard();
            return;
        }
        // The length counts the code and the fields but not itself, and it has already been taken,
        // so it compares directly with what is left.
        if (length > queue.Count()) {
            platform::DebugOutput("Size doesn't match buffer size");
            queue.Discard();
            return;
        }
        const std::uint8_t code = queue.Take();
        switch (code) {
        case ReplyBlockRequest: {
            std::uint8_t number[2];
            if (!TakeFields(queue, number, 2)) return;
            // A request outside a transfer (say, a past-the-end request repeated
            // during the pause between images) must not end the next image.
            if (TransferMode != Transferring) break;
            // Counts repeats and the request that ends the transfer too, but not requests ignored
            // outside a transfer.
            ++blockRequests_;
            int block = (number[0] << 8) | number[1];
            // The same number twice running means the appliance is asking again. Block 0 is exempt
            // because BlockNumber may be 0 without block 0 having been asked for, as after the
            // renumbering below.
            if (block == BlockNumber && BlockNumber != 0) {
                SendRepeatAnswer();
                RUN_TRACE("Retry at %4.4X\r\n", BlockNumber);
                // Stepping back stops the next request for this block from matching: after a
                // repeat of block 5 the field holds 4, so a third request for 5 takes the full
                // send path below.
                --BlockNumber;
                break;
            }
            BlockNumber = block;
            // While the flag is set, the first request for a block other than 0 is answered with
            // block 0 instead, once. A request for 40 sends block 0 and clears the flag; a request
            // for 0 leaves it set.
            if (RenumberPending == 1 && block != 0) {
                BlockNumber = 0;
                block = 0;
                RenumberPending = 0;
            }
            // Asking for a block past the end is how the appliance shows it has everything. The
            // flag is only set here, not cleared, so one already set ends the transfer whatever
            // the block.
            if (!BlockInsideImage(block)) ImageEndReached = 1;
            if (ImageEndReached) {
                ShowProgressBar(0);
                TransferMode = TransferDone;
                return;
            }
            Pause(2);
            BlockResendCount = 0;
            SendBlock(block);
            ShowProgress(block);
            break;
        }
        case ReplyVersion: {
            if (!TakeFields(queue, AppVersion, 3)) return;
            RUN_TRACE("Product Returned Version\t\t\t- %d.%d.%d\r\n", AppVersion[0], AppVersion[1], AppVersion[2]);
            // 0xFF stands for no brand received. It is above the last table row, so unless a brand
            // follows, the Infineon product reply will end in InvalidProduct.
            OemId = 0xFF;
            if (length >= 5) {
                if (queue.Count() > 0) {
                    OemId = queue.Take();
                    RUN_TRACE("Product Returned ID\t\t\t\t- %d\r\n", OemId);
                }
                if (queue.Count() > 0) {
                    NumberOfUsers = queue.Take();
                    RUN_TRACE("Product Returned %d Number of Users\r\n", NumberOfUsers);
                }
                if (queue.Count() > 0) {
                    NumberOfSystems = queue.Take();
                    RUN_TRACE("Product Returned %d Number of Systems\r\n", NumberOfSystems);
                }
                // A brand name in the options overrides the reported ID, but only for a reply long
                // enough to carry one. "krz" gives 4; a name not in the table keeps the reported
                // ID.
                if (Options.OemName[0] != '\0') {
                    OemId = FindOemIndex(OemId, Options.OemName);
                    RUN_TRACE("OEM changed to %s, %d\r\n", Options.OemName, OemId);
                }
            }
            break;
        }
        case ReplyBootVersion: {
            std::uint8_t versions[6];
            if (!TakeFields(queue, versions, 6)) return;
            for (int i = 0; i < 3; ++i) {
                BootVersion[i] = versions[i];
                AppVersion[i] = versions[3 + i];
            }
            RUN_TRACE("Product Returned Boot Version\t\t\t- %d.%d.%d\r\n", BootVersion[0], BootVersion[1], BootVersion[2]);
            RUN_TRACE("Product Returned Version\t\t\t- %d.%d.%d\r\n", AppVersion[0], AppVersion[1], AppVersion[2]);
            break;
        }
        case ReplySystemId: {
            if (queue.Count() == 0) return;
            // The three lists share one array, each with its count in front: slots 0 to 8, 9 to 16
            // and 17 to 26. A reply that ends early leaves the later lists as they were.
            TakeList(queue, &SystemIdLists[0], 8);
            if (queue.Count() == 0) return;
            TakeList(queue, &SystemIdLists[9], 7);
            if (queue.Count() == 0) return;
            TakeList(queue, &SystemIdLists[17], 9);
            break;
        }
        case ReplyProductId: {
            std::uint8_t b;
            if (!TakeFields(queue, &b, 1)) return;
            ProductId = static_cast<std::uint8_t>(b >> 5);
            BoardRevision = static_cast<std::uint8_t>((b >> 2) & 0x03);
            RUN_TRACE("Product Returned Product ID\t\t- 0x%2.2x\r\n", ProductId);
            RUN_TRACE("Product Returned Board Revision\t\t- 0x%2.2x\r\n", BoardRevision);
            break;
        }
        case ReplyInfineonProductId: {
            std::uint8_t b;
            if (!TakeFields(queue, &b, 1)) return;
            ProductId = static_cast<std::uint8_t>(b & 0x1F);
            BoardRevision = static_cast<std::uint8_t>((b >> 4) & 0x07);
            RUN_TRACE("Product Returned Infineon Product ID\t\t- 0x%2.2x\r\n", ProductId);
            RUN_TRACE("Product Returned Infineon Board Revision\t- 0x%2.2x\r\n", BoardRevision);
            InfineonReplySeen = 1;
            ProductFamily = ProductId;
            // 9 is the last row of the brand table. Clearing the name on failure keeps an image
            // chosen for an earlier product from being left in place.
            if (OemId > 9) {
                ResultCode = InvalidProduct;
                RUN_TRACE("ERROR - Product Returned unexpected ID number - 0x%2.2x\r\n", OemId);
                AppImageName.clear();
            } else {
                AppImageName = FirmwareCatalogue::ApplicationImage(ProductFamily, OemId, LanguageIndex);
                RUN_TRACE("\r\nAttempting to find Application File\t\t- %s\r\n", AppImageName.c_str());
            }
            break;
        }
        default:
            break;  // unknown code: only the length and the code are consumed
        }
        if (queue.Count() == 0) return;
    }
}

// A block that starts before the end of the image is part of it; a final part
// block goes out padded (LoadImage fills the rest of it with 0xFF).
bool UpdateDialog::BlockInsideImage(int block) const {
    if (block < 0) return false;
    // Capping at the buffer size keeps a block's start inside the buffer even if ImageLength is
    // larger. With 128-byte blocks and 300 bytes, blocks 0 to 2 are inside and block 3, at 384, is
    // not. An empty image has no blocks at all.
    const unsigned limit = ImageLength < ImageBufferSize ? ImageLength : ImageBufferSize;
    return static_cast<unsigned long long>(block) * BlockSize < limit;
}

// ImageLength must not be 0, as it is the divisor. ReplyHandler ensures this by calling only for a
// block that BlockInsideImage accepted.
void UpdateDialog::ShowProgress(int block) {
    // In double, held as single precision, then cut: 3712 / 12800 * 100 is
    // 28.999... in double but 29 as a float, which is what the operator expects.
    const double exact = static_cast<double>(block) * BlockSize / ImageLength * 100.0;
    const float held = static_cast<float>(exact);
    const int p = static_cast<int>(held);
    int shown = p;
    // The display is touched only when the whole percentage changes: in an image of 1000 full
    // blocks, that is about every tenth block.
    if (p != ProgressPercent) {
        ShowProgressBar(p);
        // A block starts before the image's end, so the figure stops short of 100. The text, title
        // and report therefore show 99 as 100, while the bar stays at 99.
        if (p == 99) shown = 100;
        char percent[16];
        std::snprintf(percent, sizeof percent, "%d%%", shown);
        ShowPercentText(percent);
        if (IsMinimised()) {
            char title[64];
            FormatString(title, sizeof title, StrUpdatePercent, percent);
            ShowTitle(title);
        }
        if (Report != nullptr && !Halted()) Report->TransferProgress(shown);
    }
    ProgressPercent = static_cast<std::uint8_t>(shown);
}

// Once the run is halted the update is dropped and the control keeps its last state. The next two
// helpers follow the same rule, so new progress output should go through a helper like these.
void UpdateDialog::ShowProgressBar(int position) {
    if (!Halted()) SetProgressPos(IdcProgressBar, position);
}

void UpdateDialog::ShowPercentText(const char* text) {
    if (!Halted()) SetItemText(IdcPercentField, text);
}

void UpdateDialog::ShowTitle(const char* text) {
    if (!Halted()) SetTitle(text);
}
