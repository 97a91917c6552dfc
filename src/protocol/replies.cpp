/*
 * Decodes one framed reply from the packet queue into a Reply. DecodeReply checks the length byte
 * against what is queued, then the code selects a helper that takes that code's fields. The length
 * does not limit how many bytes a helper takes, so anything a helper leaves is read as the start
 * of the next reply.
 */
#include "protocol/replies.h"

#include "platform/debug_output.h"

namespace {

// Takes `n` fields when they are all queued; a reply cut short is dropped.
bool TakeFields(ByteQueue& queue, std::uint8_t* fields, int n) {
    if (queue.Count() < n) {
        queue.Discard();
        return false;
    }
    for (int i = 0; i < n; ++i) fields[i] = queue.Take();
    return true;
}

// Positions beyond the list's capacity take no byte, so the next queued byte
// is read as the next count.
void TakeList(ByteQueue& queue, SystemIdList& list, int capacity) {
    list.present = true;
    // The count is kept as sent, so it can exceed the bytes stored; readers must go by taken.
    list.count = queue.Take();
    list.taken = 0;
    while (list.taken < list.count && list.taken < capacity && queue.Count() > 0) list.bytes[list.taken++] = queue.Take();
}

bool TakeVersion(ByteQueue& queue, Reply& reply) {
    if (!TakeFields(queue, reply.version, 3)) return false;
    // Code and version make up 4 bytes, so a length of 5 means at least one further field.
    reply.extended = reply.length >= 5;
    // The extra fields arrive in a fixed order, so 2 means oemId and users were received and
    // systems was not.
    reply.extraFields = 0;
    if (!reply.extended) return true;
    std::uint8_t* extra[] = {&reply.oemId, &reply.users, &reply.systems};
    for (std::uint8_t* field : extra) {
        if (queue.Count() == 0) break;
        *field = queue.Take();
        ++reply.extraFields;
    }
    return true;
}

bool TakeBootVersion(ByteQueue& queue, Reply& reply) {
    std::uint8_t versions[6];
    if (!TakeFields(queue, versions, 6)) return false;
    for (int i = 0; i < 3; ++i) {
        reply.bootVersion[i] = versions[i];
        reply.version[i] = versions[3 + i];
    }
    return true;
}

void TakeSystemIds(ByteQueue& queue, Reply& reply) {
    for (int i = 0; i < 3; ++i) {
        // A reused Reply may hold lists from an earlier decode; clearing them leaves present false
        // for a list that did not come.
        reply.lists[i] = SystemIdList{};
        if (queue.Count() > 0) TakeList(queue, reply.lists[i], SystemIdListCapacity(i));
    }
}

}  // namespace

bool DecodeReply(ByteQueue& queue, Reply& reply) {
    // Take gives 0 on an empty queue, so no reply at all and a zero length end in the same branch.
    reply.length = queue.Take();
    if (queue.Count() == 0 || reply.length == 0) {
        queue.Discard();
        return false;
    }
    if (reply.length > queue.Count()) {
        platform::DebugOutput("Size doesn't match buffer size");
        queue.Discard();
        return false;
    }
    reply.code = queue.Take();
    std::uint8_t b = 0;
    switch (reply.code) {
    case ReplyBlockRequest: {
        std::uint8_t number[2];
        if (!TakeFields(queue, number, 2)) return false;
        reply.block = (number[0] << 8) | number[1];
        return true;
    }
    case ReplyVersion:
        return TakeVersion(queue, reply);
    case ReplyBootVersion:
        return TakeBootVersion(queue, reply);
    case ReplySystemId:
        TakeSystemIds(queue, reply);
        return true;
    case ReplyProductId:
        if (!TakeFields(queue, &b, 1)) return false;
        // The ID is in the top three bits, the revision in bits 2 and 3: 0x4C gives product 2,
        // revision 3.
        reply.productId = static_cast<std::uint8_t>(b >> 5);
        reply.boardRevision = static_cast<std::uint8_t>((b >> 2) & 0x03);
        return true;
    case ReplyInfineonProductId:
        if (!TakeFields(queue, &b, 1)) return false;
        reply.productId = static_cast<std::uint8_t>(b & 0x1F);
        reply.boardRevision = static_cast<std::uint8_t>((b >> 4) & 0x07);
        return true;
    default:
        return true;
    }
}
