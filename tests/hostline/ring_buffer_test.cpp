#include "hostline/ring_buffer.h"

#include <gtest/gtest.h>

TEST(RingBuffer, KeepsOrderAcrossTheWrapAndRefusesWhenFull)
{
    RingBuffer<int, 3> ring;
    EXPECT_TRUE(ring.empty());
    ASSERT_TRUE(ring.push(1));
    ASSERT_TRUE(ring.push(2));
    EXPECT_EQ(ring.pop(), 1);
    ASSERT_TRUE(ring.push(3));
    ASSERT_TRUE(ring.push(4)); // written over the wrap
    EXPECT_TRUE(ring.full());
    EXPECT_FALSE(ring.push(5));
    EXPECT_EQ(ring.front(), 2);
    EXPECT_EQ(ring.pop(), 2);
    EXPECT_EQ(ring.pop(), 3);
    EXPECT_EQ(ring.pop(), 4);
    EXPECT_TRUE(ring.empty());
    ring.push(6);
    ring.clear();
    EXPECT_EQ(ring.size(), 0u);
}
