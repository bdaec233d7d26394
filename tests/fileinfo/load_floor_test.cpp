// The protocol floor, which the benchmark holds its loads against and
// dumputil-file tells for a file, against figures worked out by hand.
#include <gtest/gtest.h>

#include <vector>

#include "fileinfo/load_floor.h"

namespace {

struct ReplyCase {
    const char* name;
    uint32_t baud;
    int ack_ms;
    double expected_s;
};

// The F0 arrives one byte time after the processing time; the first 4 ms
// poll at or after that takes it, six 2 ms polls the rest.
const ReplyCase REPLY_CASES[] = {
    {"ack5_at_115200_second_poll", 115200, 5, 0.020},
    {"ack3_at_115200_first_poll", 115200, 3, 0.016},
    {"ack4_at_115200_F0_just_misses_first_poll", 115200, 4, 0.020},
    {"ack8_at_115200_third_poll", 115200, 8, 0.024},
    {"ack5_at_28800_second_poll", 28800, 5, 0.020},
};

class ReplyFloor : public testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyFloor, PollsUntilTheF0HasArrivedThenTwoMsPerByte)
{
    const ReplyCase& c = GetParam();
    EXPECT_DOUBLE_EQ(reply_floor_s(c.baud, c.ack_ms), c.expected_s);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReplyFloor, testing::ValuesIn(REPLY_CASES),
                         [](const testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

struct LoadCase {
    const char* name;
    uint32_t baud;
    uint32_t declared_size;
    int wait_ms;
    std::vector<int> pauses_ms;
    int packets;
    double group_waits_s;
    double pauses_s;
    double total_s;
    double overlap_s;
};

// Processing time 5 ms throughout. A full packet is 1182 bytes on the wire
// (11 + 1024 + 147) with 146 full groups; a packet of one byte is 13.
const LoadCase LOAD_CASES[] = {
    // 1182 bytes at 115 200 (0.1026042 s), then the processing time.
    // The overlap: the packet's last byte.
    {"one_packet_at_115200", 115200, 0x400, 0, {}, 1, 0, 0, 0.1076041666666667, 10.0 / 115200},
    // 2377 bytes at 28 800 (0.8253472 s), two pre-packet waits (0.020 s),
    // two replies (2 x 0.020 s) and the processing time before the last.
    {"three_packets_last_one_byte_at_28800", 28800, 2049, 0, {}, 3, 0, 0, 0.8903472222222222, 30.0 / 28800},
    // /W3: 2364 bytes at 38 400 (0.615625 s), one wait, one reply, 292
    // group waits of 3 ms (0.876 s) and the pause printed after packet 1;
    // the pause after packet 0 lies beyond the span. The overlap: the last
    // byte of each packet and of each full group, 294 bytes.
    {"two_packets_at_38400_with_W3", 38400, 0x800, 3, {50, 30}, 2, 0.876, 0.050, 1.576625, 2940.0 / 38400},
};

class WholeLoadFloor : public testing::TestWithParam<LoadCase> {};

TEST_P(WholeLoadFloor, SumsBytesWaitsRepliesAndPausesAndNamesTheOverlap)
{
    const LoadCase& c = GetParam();
    FloorInput in;
    in.baud = c.baud;
    in.declared_size = c.declared_size;
    in.ack_ms = 5;
    in.wait_ms = c.wait_ms;
    in.pauses_ms = c.pauses_ms.data();
    in.pause_count = static_cast<int>(c.pauses_ms.size());
    LoadFloor f = load_floor(in);
    EXPECT_EQ(f.packets, c.packets);
    EXPECT_DOUBLE_EQ(f.group_waits_s, c.group_waits_s);
    EXPECT_DOUBLE_EQ(f.pauses_s, c.pauses_s);
    EXPECT_NEAR(f.total_s, c.total_s, 1e-12);
    EXPECT_NEAR(f.overlap_s, c.overlap_s, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Cases, WholeLoadFloor, testing::ValuesIn(LOAD_CASES),
                         [](const testing::TestParamInfo<LoadCase>& info) { return info.param.name; });

// The pause dumputil prints after a reply (/W) is 20 ms for each whole
// hundredth its clock counted over the reply, plus 10 ms: the least one
// comes from the reply floor.
TEST(LeastPause, TwentyMsForEachWholeHundredthOfTheReplyFloorPlusTen)
{
    EXPECT_EQ(least_pause_ms(115200, 5), 50); // 20 ms: two hundredths
    EXPECT_EQ(least_pause_ms(115200, 3), 30); // 16 ms: one
    EXPECT_EQ(least_pause_ms(115200, 8), 50); // 24 ms: two
    EXPECT_EQ(least_pause_ms(28800, 5), 50);
}

// The hand-worked /W3 load above, its first pause the least one (50 ms),
// and the load without /W.
TEST(LeastLoadFloor, TakesTheLeastPauseAfterEachReplyButTheLast)
{
    EXPECT_NEAR(least_load_floor(38400, 0x800, 3).total_s, 1.576625, 1e-12);
    EXPECT_NEAR(least_load_floor(28800, 2049, 0).total_s, 0.8903472222222222, 1e-12);
    EXPECT_EQ(least_load_floor(115200, 0x80000, 9).packets, 512);
}

} // namespace
