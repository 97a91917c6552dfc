// libFuzzer target for the reply framing: arbitrary bytes into the packet
// queue, in chunks whose sizes the input chooses, and DecodeReply called as
// the worker loops call the reply handling, whenever a whole reply is
// queued. The queue keeps what a chunk leaves and starts at a ring position
// the input chooses, so replies split across arrivals and replies that wrap
// around the ring's end are both reached; the slots that hold no received
// byte are filled with a pattern of the input's, so a read of one shows. After
// every call: the decoder took a whole reply or emptied the queue, took no
// more than was queued, never wrote the ring, and each field it decoded is
// the received byte at that field's place.
//
// Input: four bytes of stale slot pattern, ring position, then chunks, each
// one size byte (1 to 128 bytes follow) and its bytes.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "protocol/replies.h"

namespace {

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "reply framing: %s\n", what);
    std::abort();
}

void Expect(bool condition, const char* what) {
    if (!condition) Fail(what);
}

// The `n` bytes at the head of `queue`, in order.
void HeadBytes(const ByteQueue& queue, std::uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) out[i] = queue.data[static_cast<std::uint8_t>(queue.readIndex + i)];
}

// The number of bytes a decoded reply of this code takes beyond length and code.
int FieldBytes(const Reply& reply) {
    switch (reply.code) {
    case ReplyBlockRequest: return 2;
    case ReplyVersion: return 3 + reply.extraFields;
    case ReplyBootVersion: return 6;
    case ReplyProductId:
    case ReplyInfineonProductId: return 1;
    case ReplySystemId: {
        int n = 0;
        for (const SystemIdList& list : reply.lists)
            if (list.present) n += 1 + list.taken;
        return n;
    }
    default: return 0;
    }
}

// The fields of `reply` against the bytes it was decoded from (`head`, from the length on).
void CheckFields(const Reply& reply, const std::uint8_t* head, int left) {
    const std::uint8_t* f = head + 2;
    switch (reply.code) {
    case ReplyBlockRequest:
        Expect(reply.block == ((f[0] << 8) | f[1]), "block number");
        break;
    case ReplyVersion:
        Expect(std::memcmp(reply.version, f, 3) == 0, "version");
        Expect(reply.extended == (reply.length >= 5), "version extension");
        Expect(reply.extended || reply.extraFields == 0, "version fields without the extension");
        Expect(reply.extraFields == 3 || !reply.extended || left == 0, "version fields left queued");
        if (reply.extraFields >= 1) Expect(reply.oemId == f[3], "brand");
        if (reply.extraFields >= 2) Expect(reply.users == f[4], "users");
        if (reply.extraFields >= 3) Expect(reply.systems == f[5], "systems");
        break;
    case ReplyBootVersion:
        Expect(std::memcmp(reply.bootVersion, f, 3) == 0 && std::memcmp(reply.version, f + 3, 3) == 0, "versions");
        break;
    case ReplyProductId:
        Expect(reply.productId == (f[0] >> 5) && reply.boardRevision == ((f[0] >> 2) & 3), "product ID");
        break;
    case ReplyInfineonProductId:
        Expect(reply.productId == (f[0] & 0x1F) && reply.boardRevision == ((f[0] >> 4) & 7), "Infineon product ID");
        break;
    case ReplySystemId:
        for (int i = 0; i < 3; ++i) {
            const SystemIdList& list = reply.lists[i];
            if (!list.present) {
                Expect(left == 0, "system ID list missing while bytes are queued");
                continue;
            }
            const int room = std::min<int>(list.count, SystemIdListCapacity(i));
            Expect(list.count == f[0], "list count");
            Expect(list.taken <= room, "list beyond its count or capacity");
            if (list.taken < room) Expect(left == 0, "list cut short while bytes are queued");
            Expect(std::memcmp(list.bytes, f + 1, list.taken) == 0, "list entries");
            f += 1 + list.taken;
        }
        break;
    default:
        break;
    }
}

bool DecodeOnce(ByteQueue& queue) {
    const int before = queue.Count();
    std::uint8_t head[256];
    HeadBytes(queue, head, before);
    std::uint8_t ring[256];
    std::memcpy(ring, queue.data, sizeof ring);

    Reply reply;
    const bool decoded = DecodeReply(queue, reply);
    Expect(std::memcmp(ring, queue.data, sizeof ring) == 0, "the decoder wrote the ring");
    const int after = queue.Count();
    if (!decoded) {
        Expect(after == 0, "a reply not taken left bytes queued");
        return false;
    }
    const int taken = before - after;
    Expect(taken >= 2 && taken <= before, "a reply took less than its length and code, or more than was queued");
    Expect(reply.length == head[0] && reply.code == head[1], "length or code");
    Expect(reply.length >= 1 && reply.length <= before - 1, "a length beyond what was queued");
    Expect(taken == 2 + FieldBytes(reply), "bytes taken against the fields decoded");
    CheckFields(reply, head, after);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 5) return 0;
    // Slots that hold no received byte carry the input's pattern.
    ByteQueue queue;
    for (int i = 0; i < 256; ++i) queue.data[i] = static_cast<std::uint8_t>(data[i % 4] + i * 37);
    queue.Clear();
    queue.readIndex = queue.writeIndex = data[4];
    data += 5;
    size -= 5;

    while (size > 0) {
        const std::size_t chunk = std::min<std::size_t>(1u + (data[0] & 0x7F), size - 1);
        ++data;
        --size;
        // As the receive path moves bytes: a full queue takes no more.
        for (std::size_t i = 0; i < chunk; ++i) queue.Append(data[i]);
        data += chunk;
        size -= chunk;
        // As the worker loops do: a pass of the reply handling whenever a whole
        // reply is queued, decoding until the queue is empty or a reply cannot
        // be taken; a full queue whose head can never become whole is dropped.
        for (int calls = 0; queue.Count() > 0 && queue.Count() > queue.Peek(); ++calls) {
            if (calls > ByteQueue::Capacity) Fail("reply decoding makes no progress");
            while (DecodeOnce(queue) && queue.Count() > 0) {
            }
        }
        if (queue.Count() == ByteQueue::Capacity) queue.Discard();
    }
    return 0;
}
