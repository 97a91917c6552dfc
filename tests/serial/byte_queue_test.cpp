/*
 * Drives a fixed ring of bytes through its public calls and reads its index fields directly, so
 * that the bookkeeping is pinned along with the bytes that come out. Each test starts from a new
 * queue and shares nothing with the others. The cases run from plain arrival order, through
 * indices that wrap at 256, to the two limits of an empty and a full queue.
 */
#include "serial/byte_queue.h"

#include <gtest/gtest.h>

#include <type_traits>

namespace {

static_assert(sizeof(ByteQueue) == 259, "three bookkeeping bytes and 256 slots");
static_assert(std::is_standard_layout_v<ByteQueue>);

TEST(ByteQueue, NewAndClearedQueuesAreEmpty) {
    ByteQueue queue;
    EXPECT_EQ(queue.Count(), 0);
    queue.Append(7);
    queue.Append(8);
    // Clear sends both indices back to 0, whereas Discard leaves them where writeIndex stood.
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, 0);
    EXPECT_EQ(queue.writeIndex, 0);
}

TEST(ByteQueue, TakesInArrivalOrder) {
    ByteQueue queue;
    queue.Append(0x01);
    queue.Append(0x14);
    EXPECT_EQ(queue.Take(), 0x01);
    EXPECT_EQ(queue.Take(), 0x14);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, 2);
    EXPECT_EQ(queue.writeIndex, 2);
}

TEST(ByteQueue, IndicesWrapModulo256) {
    ByteQueue queue;
    // 300 is 256 + 44, so each index goes round once and stops at 44.
    for (int i = 0; i < 300; ++i) {
        queue.Append(static_cast<std::uint8_t>(i));
        EXPECT_EQ(queue.Take(), static_cast<std::uint8_t>(i));
    }
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, 44);
    EXPECT_EQ(queue.writeIndex, 44);
    queue.Append(0xAB);
    EXPECT_EQ(queue.data[44], 0xAB);
}

TEST(ByteQueue, RunAcrossTheLastSlotComesBackInOrder) {
    ByteQueue queue;
    // Paired calls move both indices to 250 with nothing held; the next 20 bytes then fill slots
    // 250 to 255 and 0 to 13.
    for (int i = 0; i < 250; ++i) {
        queue.Append(0);
        queue.Take();
    }
    for (int i = 0; i < 20; ++i) queue.Append(static_cast<std::uint8_t>(100 + i));
    EXPECT_EQ(queue.Count(), 20);
    EXPECT_EQ(queue.writeIndex, 14);  // 250 + 20 - 256
    for (int i = 0; i < 20; ++i) EXPECT_EQ(queue.Take(), 100 + i);
    EXPECT_EQ(queue.Count(), 0);
}

TEST(ByteQueue, DiscardDropsHeldBytesAndAppendsContinue) {
    ByteQueue queue;
    for (std::uint8_t b = 1; b <= 5; ++b) queue.Append(b);
    queue.Discard();
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, queue.writeIndex);
    EXPECT_EQ(queue.writeIndex, 5);
    queue.Append(0x42);
    EXPECT_EQ(queue.Take(), 0x42);
    EXPECT_EQ(queue.Count(), 0);
}

TEST(ByteQueue, PeekChangesNothing) {
    ByteQueue queue;
    queue.Append(9);
    queue.Append(10);
    EXPECT_EQ(queue.Peek(), 9);
    EXPECT_EQ(queue.Peek(), 9);
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_EQ(queue.readIndex, 0);
    EXPECT_EQ(queue.writeIndex, 2);
}

// Beyond the limits: an empty queue yields 0 and stays empty (a wrapped count
// of 255 would let the reply framing read stale slots); a full queue of 255
// drops further bytes and keeps the ones it holds.
TEST(ByteQueue, EmptyTakeAndPeekLeaveTheBookkeepingAlone) {
    ByteQueue queue;
    queue.Append(0x55);
    queue.Take();
    // If this Take moved readIndex on to 2, the 0x66 stored in slot 1 below would be missed.
    EXPECT_EQ(queue.Take(), 0);
    EXPECT_EQ(queue.Peek(), 0);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, 1);
    EXPECT_EQ(queue.writeIndex, 1);
    queue.Append(0x66);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_EQ(queue.Take(), 0x66);
}

TEST(ByteQueue, FullQueueDropsFurtherAppends) {
    ByteQueue queue;
    for (int i = 0; i < ByteQueue::Capacity; ++i) queue.Append(static_cast<std::uint8_t>(i));
    EXPECT_EQ(queue.Count(), 255);
    queue.Append(0xEE);
    queue.Append(0xEF);
    EXPECT_EQ(queue.Count(), 255);
    // Had the two extra bytes been stored, writeIndex would have wrapped to 1.
    EXPECT_EQ(queue.writeIndex, 255);
    for (int i = 0; i < ByteQueue::Capacity; ++i) ASSERT_EQ(queue.Take(), static_cast<std::uint8_t>(i));
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_EQ(queue.readIndex, queue.writeIndex);
}

}  // namespace
