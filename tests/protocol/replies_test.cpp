// DecodeReply on its own: what each reply code takes off the queue, what it
// decodes, and what a broken frame leaves (nothing).
#include <cstdint>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/replies.h"

namespace {

// One frame and what decoding it must give. The bytes start with the length, which counts the code
// and fields but not itself, then the code: in {3, 19, 0x01, 0x02, 9} the 3 covers 19 and the two
// block bytes, and the 9 stays queued.
struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool decoded;
    int left;  // bytes still queued afterwards
    std::function<void(const Reply&)> check;
};

TEST(DecodeReply, EachCodeTakesItsFieldsAndNoMore) {
    const Case cases[] = {
        {"block request", {3, 19, 0x01, 0x02, 9}, true, 1, [](const Reply& r) { EXPECT_EQ(r.block, 0x0102); }},
        {"short version: no extension", {4, 21, 1, 2, 5, 7}, true, 1,
         [](const Reply& r) {
             // Length 4 covers the code and three version bytes, so the 7 behind them must not be
             // read as a brand.
             EXPECT_FALSE(r.extended);
             EXPECT_EQ(r.version[2], 5);
         }},
        {"version with brand, users, systems", {7, 21, 1, 2, 3, 4, 8, 16}, true, 0,
         [](const Reply& r) {
             EXPECT_EQ(r.extraFields, 3);
             EXPECT_EQ(r.oemId, 4);
             EXPECT_EQ(r.systems, 16);
         }},
        {"boot version then version", {7, 23, 1, 0, 2, 4, 5, 6}, true, 0,
         [](const Reply& r) {
             // The first three bytes after the code are the boot version, the next three the
             // version.
             EXPECT_EQ(r.bootVersion[2], 2);
             EXPECT_EQ(r.version[0], 4);
         }},
        {"product ID: id in the top bits", {2, 110, 0xA4}, true, 0,
         [](const Reply& r) {
             // 0xA4 is 101 00100 in binary, and the top three bits give 5.
             EXPECT_EQ(r.productId, 5);
             EXPECT_EQ(r.boardRevision, 1);
         }},
        {"Infineon product ID: id in the low bits", {2, 111, 0x3D}, true, 0,
         [](const Reply& r) {
             // 0x3D is 001 11101 in binary, and the low five bits give 0x1D.
             EXPECT_EQ(r.productId, 0x1D);
             EXPECT_EQ(r.boardRevision, 3);
         }},
        {"system IDs: a count beyond a list's room takes no byte for it", {12, 47, 9, 1, 2, 3, 4, 5, 6, 7, 8, 0, 1, 7},
         true, 0,
         [](const Reply& r) {
             // The count is kept as sent, 9, while taken stops at the 8 entries there is room for.
             // The length byte says 12 but 13 bytes follow it, and none may be left, so here the
             // counts decide how much is taken.
             EXPECT_EQ(r.lists[0].count, 9);
             EXPECT_EQ(r.lists[0].taken, 8);
             EXPECT_EQ(r.lists[1].count, 0);  // the byte after the eighth entry counts list B
             EXPECT_EQ(r.lists[2].count, 1);
             EXPECT_EQ(r.lists[2].bytes[0], 7);
         }},
        {"unknown code: length and code only", {3, 99, 1, 2}, true, 2, nullptr},
        {"length 0 empties the queue", {0, 19, 0, 1}, false, 0, nullptr},
        {"length beyond the queued bytes", {9, 19, 0, 1}, false, 0, nullptr},
        {"block request cut short", {1, 19, 5}, false, 0, nullptr},
        {"boot version cut short", {2, 23, 1, 2}, false, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ByteQueue queue;
        // Emptied first, so that the count afterwards comes from this row's bytes alone.
        queue.Clear();
        for (std::uint8_t b : c.bytes) queue.Append(b);
        Reply reply;
        EXPECT_EQ(DecodeReply(queue, reply), c.decoded);
        EXPECT_EQ(queue.Count(), c.left);
        // Rows with nothing to inspect pass nullptr, which makes an empty std::function; calling
        // it would throw.
        if (c.check) c.check(reply);
    }
}

}  // namespace
