#pragma once
#include <cstdint>

#include "serial/byte_queue.h"

// The utility's request codes: a request is 01 <code>. A download request
// names the image kind's start code in their place.
enum class RequestCode : std::uint8_t {
    Reboot = 0x14,
    Version = 0x15,
    Command22 = 0x16,
    BootVersion = 0x17,
    SystemId = 0x2F,
    ProductId = 0x6E,
    InfineonProductId = 0x6F,
};

// The appliance's reply codes. A reply is framed as: length (the bytes that
// follow), code, fields.
enum ReplyCode : std::uint8_t {
    ReplyBlockRequest = 19,
    ReplyVersion = 21,
    ReplyBootVersion = 23,
    ReplySystemId = 47,
    ReplyProductId = 110,
    ReplyInfineonProductId = 111,
};

// One counted list of the system ID reply: its count as sent and the bytes
// that came for it (no more than the list holds, no more than were queued).
struct SystemIdList {
    bool present = false;
    std::uint8_t count = 0;
    std::uint8_t taken = 0;
    std::uint8_t bytes[9] = {};
};

// One decoded reply; the fields of `code` are set, the others left alone.
struct Reply {
    std::uint8_t length = 0;
    std::uint8_t code = 0;
    // ReplyBlockRequest: the block asked for.
    int block = 0;
    // ReplyVersion: the application version; with a length of 5 or more the
    // brand, users and systems follow, each one only when it was queued.
    // ReplyBootVersion: boot version, then application version.
    std::uint8_t bootVersion[3] = {};
    std::uint8_t version[3] = {};
    bool extended = false;
    std::uint8_t extraFields = 0;  // 0 to 3 of oemId, users, systems
    std::uint8_t oemId = 0;
    std::uint8_t users = 0;
    std::uint8_t systems = 0;
    // ReplySystemId: lists A (8 entries), B (7) and C (9).
    SystemIdList lists[3];
    // ReplyProductId and ReplyInfineonProductId, each packed its own way.
    std::uint8_t productId = 0;
    std::uint8_t boardRevision = 0;
};

// The capacity of system ID list `index`.
constexpr int SystemIdListCapacity(int index) { return index == 0 ? 8 : index == 1 ? 7 : 9; }

// Takes the reply at the head of `queue` into `reply`. False when there is
// none to take: an empty head, a length of 0, a length beyond what is queued
// or fields cut short; the queue is then emptied, so no slot that holds no
// received byte is ever read. An unknown code takes only its length and code.
bool DecodeReply(ByteQueue& queue, Reply& reply);
