/*
 * Checks how a data block message is turned back into stream bytes and judged. The small steps,
 * unpack_group and decode_7bit_pair, are tried alone; decode_data_block then fills a DecodedBlock
 * from a whole message, and block_verdict reduces its checks to a status, 0 for a good block.
 */
#include <gtest/gtest.h>

#include "sim/packet_decoder.h"
#include "tests/sim/sim_blocks.h"

namespace {

TEST(PacketDecoder, WorkedExampleIsPacketZeroWithNineStreamBytes)
{
    DecodedBlock block;
    ASSERT_TRUE(decode_data_block(EXAMPLE_BLOCK.data(), EXAMPLE_BLOCK.size(), &block));
    EXPECT_EQ(block.number, 0);
    // Nine stream bytes travel as 11: a byte of high bits leads each group of up to seven, giving
    // 7 + 1 and 2 + 1.
    EXPECT_EQ(block.declared_length, 11);
    EXPECT_TRUE(block.format_ok);
    EXPECT_TRUE(block.length_ok);
    EXPECT_TRUE(block.checksum_ok);
    EXPECT_EQ(Bytes(block.data, block.data + block.count),
              (Bytes{0xFF, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x09, 0xF4}));
    EXPECT_EQ(block_verdict(block), 0);
    // The test's own encoder agrees with the example, so the other tests can use it.
    EXPECT_EQ(sim_block(0, Bytes(block.data, block.data + block.count)), EXAMPLE_BLOCK);
}

TEST(PacketDecoder, GroupWithHighBitsRestoresBitSeven)
{
    const uint8_t group[] = {0x05, 0x01, 0x02, 0x7F};
    uint8_t out[7] = {};
    // 0x05 has bits 0 and 2 set, so the first and third bytes gain 0x80 and the second stays as it
    // is.
    ASSERT_EQ(unpack_group(group, 4, out), 3);
    EXPECT_EQ(Bytes(out, out + 3), (Bytes{0x81, 0x02, 0xFF}));
}

TEST(PacketDecoder, MalformedGroupsAreRefused)
{
    const Bytes cases[] = {
        {0x00},                   // a high-bit byte alone
        {0x08, 0x01, 0x02, 0x03}, // high bit for a fourth byte that is not there
        {0x00, 0x81},             // a data byte with bit 7 set
        {0x80, 0x01},             // high-bit byte with bit 7 set
        Bytes(9, 0x00),           // eight bytes in one group
    };
    for (const Bytes& g : cases) {
        SCOPED_TRACE(testing::PrintToString(g));
        uint8_t out[8];
        EXPECT_EQ(unpack_group(g.data(), static_cast<int>(g.size()), out), -1);
    }
}

TEST(PacketDecoder, NumbersComeInSevenBitPiecesLowFirst)
{
    struct Row { uint8_t low, high; int value; };
    // The high piece counts 128s: 0x7F + 3 * 128 = 511, and 0x13 + 9 * 128 = 1171.
    for (Row r : {Row{0x7F, 0x03, 511}, Row{0x13, 0x09, 1171}, Row{0x00, 0x00, 0}, Row{0x01, 0x00, 1}}) {
        SCOPED_TRACE(r.value);
        EXPECT_EQ(decode_7bit_pair(r.low, r.high), r.value);
    }
}

TEST(PacketDecoder, FaultsAreReportedWithTheirStatus)
{
    struct Row {
        const char* what;
        size_t offset;
        uint8_t value;
        uint8_t status;
    };
    const Row rows[] = {
        {"corrupted checksum", 20, 0x7F, 0x02},
        {"corrupted data byte", 12, 0x03, 0x02},
        {"length one more than the data", 7, 0x0C, 0x01},
        {"length one less than the data", 7, 0x0A, 0x01},
        {"byte with bit 7 inside", 13, 0x82, 0x01},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A fresh copy for each row, so the verdict comes from one changed byte. Offset 7 is the
        // low piece of the length, 0x0B when intact.
        Bytes m = EXAMPLE_BLOCK;
        m[r.offset] = r.value;
        DecodedBlock block;
        ASSERT_TRUE(decode_data_block(m.data(), m.size(), &block));
        EXPECT_EQ(block_verdict(block), r.status);
    }
    DecodedBlock block;
    Bytes no_data = {0xF0, 0x42, 0x23, 0x4C, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    // A block without data still decodes and is refused by its verdict; the version request below
    // is no data block, so decoding itself fails.
    ASSERT_TRUE(decode_data_block(no_data.data(), no_data.size(), &block));
    EXPECT_EQ(block_verdict(block), 0x01);
    EXPECT_FALSE(decode_data_block(VERSION_REQUEST.data(), VERSION_REQUEST.size(), &block));
}

TEST(PacketDecoder, FullPacketHas1171PackedBytes)
{
    Bytes data(1024);
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<uint8_t>(i * 7 + 0x80);
    Bytes m = sim_block(511, data);
    // 1024 = 146 * 7 + 2, which packs to 146 * 8 + 3 = 1171; the other 11 bytes frame the data.
    ASSERT_EQ(m.size(), 1171u + 11u);
    EXPECT_EQ(m[5], 0x7F);
    EXPECT_EQ(m[6], 0x03);
    DecodedBlock block;
    ASSERT_TRUE(decode_data_block(m.data(), m.size(), &block));
    EXPECT_EQ(block.number, 511);
    EXPECT_EQ(block.declared_length, 1171);
    EXPECT_EQ(block_verdict(block), 0);
    EXPECT_EQ(Bytes(block.data, block.data + block.count), data);
}

} // namespace
