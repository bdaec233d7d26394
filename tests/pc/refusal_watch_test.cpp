// The machine's look at every byte that comes in for a refusal: a short
// status reply of the maker's with a non-zero code, wherever it stands.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pc/refusal_watch.h"

namespace {

struct WatchRow {
    const char* name;
    std::vector<uint8_t> bytes;
    uint8_t refused; // the code seen; 0: none
};

const WatchRow ROWS[] = {
    {"checksum_error", {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7}, 0x02},
    {"success", {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x00, 0xF7}, 0},
    {"another_makers", {0xF0, 0x43, 0x30, 0x4C, 0x41, 0x02, 0xF7}, 0},
    // Cut before its code: no success either.
    {"cut_before_its_code", {0xF0, 0x42, 0x30, 0x4C, 0xF7}, REFUSAL_WITHOUT_CODE},
    {"cut_after_the_maker", {0xF0, 0x42, 0xF7}, REFUSAL_WITHOUT_CODE},
    {"another_makers_cut", {0xF0, 0x43, 0x30, 0x4C, 0xF7}, 0},
    {"empty_message", {0xF0, 0xF7}, 0},
    {"ends_right_after_its_code", {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x03, 0xF7}, 0x03},
    // A version reply is 16 bytes: no status reply is that long.
    {"version_reply", {0xF0, 0x42, 0x30, 0x4C, 0x40, 1, 2, 0, 1, 0, 0, 0, 0, 5, 1, 0xF7}, 0},
    {"fifteen_bytes", {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x04, 0, 0, 0, 0, 0, 0, 0, 0, 0xF7}, 0x04},
    // Real-time bytes stand outside the offsets.
    {"real_time_bytes_inside", {0xF0, 0xF8, 0x42, 0x30, 0xFE, 0x4C, 0x41, 0xF8, 0x01, 0xF7}, 0x01},
    // A message is found from its own F0, after the tail of another.
    {"behind_a_cut_message", {0xF0, 0x42, 0x30, 0xF0, 0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7}, 0x02},
    {"no_F0", {0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7}, 0},
    // The first refusal is the one kept.
    {"two_refusals", {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x03, 0xF7, 0xF0, 0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7}, 0x03},
    {"success_then_refusal",
     {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x00, 0xF7, 0xF0, 0x42, 0x30, 0x4C, 0x41, 0x01, 0xF7},
     0x01},
};

class RefusalWatchRows : public ::testing::TestWithParam<WatchRow> {};

TEST_P(RefusalWatchRows, SeesARefusalWhereverItStands)
{
    const WatchRow& row = GetParam();
    RefusalWatch watch{};
    refusal_watch_begin(&watch, 0x42, 5, 16);
    for (uint8_t byte : row.bytes)
        refusal_watch_byte(&watch, byte);
    EXPECT_EQ(watch.refused, row.refused);
}

INSTANTIATE_TEST_SUITE_P(Bytes, RefusalWatchRows, ::testing::ValuesIn(ROWS),
                         [](const ::testing::TestParamInfo<WatchRow>& info) { return std::string(info.param.name); });

// Before the watch begins and after it ends, nothing is looked at.
TEST(RefusalWatch, SeesNothingWhileOff)
{
    const std::vector<uint8_t> refusal = {0xF0, 0x42, 0x30, 0x4C, 0x41, 0x02, 0xF7};
    RefusalWatch watch{};
    for (uint8_t byte : refusal)
        refusal_watch_byte(&watch, byte);
    EXPECT_EQ(watch.refused, 0);
    refusal_watch_begin(&watch, 0x42, 5, 16);
    refusal_watch_end(&watch);
    for (uint8_t byte : refusal)
        refusal_watch_byte(&watch, byte);
    EXPECT_EQ(watch.refused, 0);
}

} // namespace
