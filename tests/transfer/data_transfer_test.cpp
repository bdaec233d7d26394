#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "platform/delay.h"
#include "platform/files_test.h"
#include "protocol/data_transfer.h"
#include "settings/run_settings.h"
#include "tests/transfer/transfer_line.h"
#include "virtual/virtual_machine.h"

namespace {

std::string counter(int number)
{
    char text[32];
    std::snprintf(text, sizeof text, "\rTransmit packet= %3d", number);
    return text;
}

std::string counters(int from, int down_to)
{
    std::string text;
    for (int n = from; n >= down_to; --n)
        text += counter(n);
    return text;
}

std::string total_line(uint8_t sum)
{
    char text[32];
    std::snprintf(text, sizeof text, "\nTotal Check Sum= %02Xh", sum);
    return text;
}

std::string blocks_log(int from, int down_to, int last_count)
{
    std::string text;
    for (int n = from; n >= down_to; --n)
        text += "block " + std::to_string(n) + " " + std::to_string(n == 0 ? last_count : 1024) + " ok\n";
    return text;
}

// The data block lines of the instrument's log.
std::string block_lines(const std::string& log)
{
    std::string lines;
    size_t start = 0;
    while (start < log.size()) {
        size_t end = log.find('\n', start);
        if (log.compare(start, 6, "block ") == 0)
            lines += log.substr(start, end + 1 - start);
        start = end + 1;
    }
    return lines;
}

Bytes pattern(size_t length, uint8_t first = 0x00)
{
    Bytes bytes = system_image(2, 0x0100, length);
    bytes[0] = first;
    return bytes;
}

} // namespace

TEST(Transfer, EightByteFileGoesOutAsOneMessage)
{
    TransferLine line;
    ASSERT_EQ(line.send({0x00, 0x00, 0x01, 0x02, 0x00, 0x00, 0x00, 0x09}), 0);
    EXPECT_EQ(line.out, "\n\rTransmit packet=   0\nTotal Check Sum= F4h");
    ASSERT_EQ(line.instrument.wire().messages.size(), 1u);
    EXPECT_EQ(line.instrument.wire().messages[0],
              (Bytes{0xF0, 0x42, 0x23, 0x4C, 0x04, 0x00, 0x00, 0x0B, 0x00, 0x01, 0x7F, 0x00, 0x01, 0x02, 0x00, 0x00,
                     0x00, 0x02, 0x09, 0x74, 0x7E, 0xF7}));
    EXPECT_EQ(total_sum, 0xF4);
}

TEST(Transfer, GroupCarriesHighBitsFirst)
{
    TransferLine line;
    packet_sum = 0x10;
    const uint8_t group[] = {0x81, 0x02, 0xFF};
    pack7_send(group, 3);
    delay_ms(5);
    EXPECT_EQ(line.instrument.wire().received, (Bytes{0x05, 0x01, 0x02, 0x7F}));
    EXPECT_EQ(packet_sum, 0x10 + 0x87);
}

TEST(Transfer, ClockStampFollowsTheSecondsLowByte)
{
    struct Row {
        int64_t epoch_ms;
        int16_t stamp;
    };
    const int64_t base = 1'700'000'000LL / 256 * 256 * 1000; // seconds low byte 0
    const Row rows[] = {
        {base, 0},
        {base + 5'123, 512},
        {base + 127'999, 12799},
        {base + 128'000, -12800},
        {base + 255'990, -1},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.epoch_ms - base);
        vm_start(row.epoch_ms);
        EXPECT_EQ(clock_centis(), row.stamp);
    }
}

// Packet count, numbering and layout over the sizes where packets begin
// and end: the checksum byte alone in a packet, the largest file.
struct LayoutRow {
    size_t length;
    int packets;
    Bytes first_numbers_and_length; // bytes 5..8 of the first message
    Bytes last_numbers_and_length;  // bytes 5..8 of the last message
    int last_count;
};

void PrintTo(const LayoutRow& row, std::ostream* os)
{
    *os << row.length << " bytes";
}

class TransferLayout : public ::testing::TestWithParam<LayoutRow> {};

TEST_P(TransferLayout, StreamArrivesWholeInNumberedPackets)
{
    const LayoutRow& row = GetParam();
    TransferLine line;
    Bytes file = pattern(row.length);
    ASSERT_EQ(line.send(file), 0);
    Bytes stream = expected_stream(file, false);

    EXPECT_EQ(line.instrument.stream(), stream);
    EXPECT_EQ(block_lines(line.instrument.log()), blocks_log(row.packets - 1, 0, row.last_count));
    EXPECT_EQ(line.out, "\n" + counters(row.packets - 1, 0) + total_line(stream.back()));
    const Bytes& first = line.instrument.wire().messages.front();
    const Bytes& last = line.instrument.wire().messages.back();
    EXPECT_EQ(Bytes(first.begin() + 5, first.begin() + 9), row.first_numbers_and_length);
    EXPECT_EQ(Bytes(last.begin() + 5, last.begin() + 9), row.last_numbers_and_length);
}

INSTANTIATE_TEST_SUITE_P(Sizes, TransferLayout,
                         ::testing::Values(LayoutRow{1023, 1, {0x00, 0x00, 0x13, 0x09}, {0x00, 0x00, 0x13, 0x09}, 1024},
                                           LayoutRow{1024, 2, {0x01, 0x00, 0x13, 0x09}, {0x00, 0x00, 0x02, 0x00}, 1},
                                           LayoutRow{1025, 2, {0x01, 0x00, 0x13, 0x09}, {0x00, 0x00, 0x03, 0x00}, 2},
                                           LayoutRow{524287, 512, {0x7F, 0x03, 0x13, 0x09}, {0x00, 0x00, 0x13, 0x09}, 1024}),
                         [](const ::testing::TestParamInfo<LayoutRow>& info) {
                             return "length_" + std::to_string(info.param.length);
                         });

TEST(Transfer, ChecksumByteByMode)
{
    struct Row {
        bool ipl;
        uint8_t first;
    };
    const Row rows[] = {{false, 0x00}, {true, 0x00}, {true, 0x5A}};
    const std::vector<std::string> ipl_instrument = {"--ipl"};
    uint8_t checksum_with_zero_first[2] = {};
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.ipl ? "IPL" : "not IPL") + ", first byte " + std::to_string(row.first));
        TransferLine line(row.ipl ? ipl_instrument : std::vector<std::string>{});
        Bytes file = pattern(9000, row.first);
        ASSERT_EQ(line.send(file, row.ipl ? OPT_IPL : 0), 0);
        Bytes stream = line.instrument.stream();
        ASSERT_EQ(stream.size(), file.size() + 1);
        EXPECT_EQ(stream.front(), row.ipl ? row.first : 0xFF);
        uint8_t file_sum = 0;
        for (uint8_t byte : file)
            file_sum = static_cast<uint8_t>(file_sum + byte);
        // The negation of the sum of the bytes as stored, in both modes.
        EXPECT_EQ(stream.back(), static_cast<uint8_t>(-file_sum));
        uint8_t sent_sum = 0;
        for (uint8_t byte : stream)
            sent_sum = static_cast<uint8_t>(sent_sum + byte);
        EXPECT_EQ(sent_sum, row.ipl ? 0x00 : 0xFF);
        EXPECT_EQ(line.out.substr(line.out.size() - total_line(0).size()), total_line(stream.back()));
        if (row.first == 0x00)
            checksum_with_zero_first[row.ipl] = stream.back();
    }
    EXPECT_EQ(checksum_with_zero_first[0], checksum_with_zero_first[1]);
}

// The wire times of two packets of 1024 and 7 stream bytes: the user's wait
// follows every full group, the packet's last short group goes straight on
// to the trailer, and 10 ms come before the first header.
TEST(Transfer, WaitsFollowFullGroupsOnly)
{
    for (uint16_t wait : {0, 4, 9}) {
        SCOPED_TRACE("wait " + std::to_string(wait));
        TransferLine line;
        ASSERT_EQ(line.send(pattern(1030), 0, wait, wait != 0), 0);
        ASSERT_EQ(line.instrument.wire().messages.size(), 2u);
        const auto& at = line.instrument.wire().received_at;
        const int64_t byte_us = 87; // ten bits at 115 200 baud
        const int64_t wait_us = wait * 1000;

        size_t first = line.message_start(0);
        EXPECT_GE(at[first] - line.started_us, 10'000);
        EXPECT_LE(at[first] - line.started_us, 10'000 + 2 * byte_us);

        // Packet 1: 146 full groups, then a group of two, then the trailer.
        size_t data = first + 9;
        for (size_t g = 0; g < 146; ++g) {
            size_t last_of_group = data + 8 * g + 7;
            int64_t gap = at[last_of_group + 1] - at[last_of_group];
            ASSERT_GE(gap, wait_us + byte_us - 2 * byte_us) << "after group " << g;
            ASSERT_LE(gap, wait_us + 2 * byte_us) << "after group " << g;
        }
        size_t short_group_end = data + 8 * 146 + 2;
        EXPECT_LE(at[short_group_end + 1] - at[short_group_end], 2 * byte_us);

        // Packet 0: one full group of seven, followed by the wait.
        size_t full_group_end = line.message_start(1) + 9 + 7;
        int64_t gap = at[full_group_end + 1] - at[full_group_end];
        EXPECT_GE(gap, wait_us - byte_us);
        EXPECT_LE(gap, wait_us + 2 * byte_us);
    }
}

// With /W each reply is followed by twice its wait plus 10 ms, shown in a
// field of four; also when the clock stamp wraps while the reply is awaited.
TEST(Transfer, AdaptivePauseAfterEachReply)
{
    struct Row {
        const char* name;
        bool wait_given;
        int64_t epoch_ms;
    };
    const int64_t base = 1'700'000'000LL / 256 * 256 * 1000;
    // With /W1 the first reply is awaited from about 246 ms to 563 ms of the run.
    const Row rows[] = {
        {"no wait switch", false, base},
        {"wait switch", true, base},
        {"stamp wraps during the wait", true, base + 127'600},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TransferLine line({"--ack-ms", "300"}, row.epoch_ms);
        ASSERT_EQ(line.send(pattern(1030), 0, row.wait_given ? 1 : 0, row.wait_given), 0);
        const ScriptedPeer& wire = line.instrument.wire();
        ASSERT_EQ(wire.messages.size(), 2u);
        int64_t between = wire.received_at[line.message_start(1)] - wire.message_end_at[0];

        size_t shown = line.out.find("\t(wait=");
        if (!row.wait_given) {
            EXPECT_EQ(shown, std::string::npos);
            EXPECT_LT(between, 300'000 + 50'000 + 10'000);
            continue;
        }
        ASSERT_NE(shown, std::string::npos) << line.out;
        ASSERT_EQ(line.out.compare(shown + 11, 6, "[ms])\r"), 0) << line.out;
        int pause = std::stoi(line.out.substr(shown + 7, 4));
        EXPECT_EQ(pause % 20, 10);
        EXPECT_GE(pause, 2 * 300 + 10);
        EXPECT_LE(pause, 2 * 340 + 10);
        EXPECT_GE(between, 300'000 + pause * 1000 + 10'000);
        EXPECT_LT(between, 340'000 + pause * 1000 + 10'000);
        // Shown after each packet, the last one too.
        EXPECT_NE(line.out.find("\t(wait=", shown + 1), std::string::npos);
    }
}

TEST(Transfer, ReadErrorLeavesThePacketUnfinished)
{
    TransferLine line;
    file_test_fail_read_at(1503);
    ASSERT_EQ(line.send(pattern(3000)), 1);
    EXPECT_EQ(line.out, "\n" + counters(2, 1) + "Read error occured.\n");
    EXPECT_EQ(block_lines(line.instrument.log()), "block 2 1024 ok\n");
    // Packet 1 stops after its 68 full groups: stream bytes 1024..1499.
    Bytes tail = line.after_message(0);
    ASSERT_EQ(tail.size(), 9u + 68 * 8);
    EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 9), (Bytes{0xF0, 0x42, 0x23, 0x4C, 0x04, 0x01, 0x00, 0x13, 0x09}));
}

// The file is read whole before the transfer: a read error met while
// reading it is reported by the packet whose byte it is, with the packets
// before it sent and acknowledged, as if the transfer read the disk.
TEST(Transfer, ReadErrorIsToldByThePacketThatReachesIt)
{
    struct Row {
        uint64_t offset;
        int failing_packet;
        size_t full_groups; // of the failing packet, sent before the error
    };
    const Row rows[] = {
        {0, 2, 0}, {5, 2, 0}, {6, 2, 1}, {7, 2, 1}, {1023, 2, 146}, {1024, 1, 0}, {2047, 1, 146}, {2999, 0, 136}, {3000, 0, 136},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.offset);
        TransferLine line;
        file_test_fail_read_at(row.offset);
        ASSERT_EQ(line.send(pattern(3000)), 1);
        EXPECT_EQ(line.out, "\n" + counters(2, row.failing_packet) + "Read error occured.\n");
        EXPECT_EQ(block_lines(line.instrument.log()), blocks_log(2, row.failing_packet + 1, 0));
        size_t before = line.instrument.wire().messages.size();
        Bytes tail = before == 0 ? line.instrument.wire().received : line.after_message(before - 1);
        EXPECT_EQ(tail.size(), 9u + row.full_groups * 8);
    }
}

TEST(Transfer, FailureInTheLastPacket)
{
    struct Row {
        const char* name;
        std::vector<std::string> fault;
        const char* message;
    };
    const Row rows[] = {
        {"error status", {"--packet-status", "0=2"}, "\nWooooops!!! Checksum error occured!\n"},
        {"no reply", {"--drop-reply", "0"}, "\nReceive Time OUT\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TransferLine line(row.fault);
        ASSERT_EQ(line.send(pattern(2000)), 1);
        EXPECT_EQ(line.out, "\n" + counters(1, 0) + row.message);
        EXPECT_EQ(line.instrument.wire().messages.size(), 2u);
    }
}

// The file changes after it was opened: the transfer sends the file as it
// was read, whole, with its own checksum.
TEST(Transfer, FileChangedUnderTheTransfer)
{
    struct Row {
        const char* name;
        void (*change)(const char* path);
    };
    const Row rows[] = {
        {"shrinks to 6000 bytes",
         [](const char* path) {
             std::error_code error;
             std::filesystem::resize_file(path, 6000, error);
             ASSERT_FALSE(error) << error.message();
         }},
        {"grows by 100 bytes",
         [](const char* path) {
             FILE* file = std::fopen(path, "ab");
             ASSERT_NE(file, nullptr);
             for (int i = 0; i < 100; ++i)
                 std::fputc(0x55, file);
             std::fclose(file);
         }},
        {"rewritten in place at the same size",
         [](const char* path) {
             FILE* file = std::fopen(path, "r+b");
             ASSERT_NE(file, nullptr);
             Bytes other = system_image(0, 0x0999, 10000, 7);
             std::fwrite(other.data(), 1, other.size(), file);
             std::fclose(file);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TransferLine line;
        struct Change {
            const Row* row;
            TransferLine* line;
        } change{&row, &line};
        line.instrument.on_block_arg = &change;
        line.instrument.on_block = [](int number, const void* arg) {
            auto* c = static_cast<const Change*>(arg);
            if (number == 9)
                c->row->change(c->line->path.c_str());
        };
        Bytes file = pattern(10000);
        ASSERT_EQ(line.send(file), 0);
        Bytes stream = expected_stream(file, false);
        EXPECT_EQ(line.out, "\n" + counters(9, 0) + total_line(stream.back()));
        EXPECT_EQ(block_lines(line.instrument.log()), blocks_log(9, 0, 10001 - 9 * 1024));
        EXPECT_TRUE(line.instrument.stream() == stream);
    }
}

TEST(Transfer, LengthMismatchSendsNothing)
{
    TransferLine line;
    ASSERT_EQ(line.send(pattern(1000), 0, 0, false, 1000), 1);
    EXPECT_EQ(line.out, "Different Parameter Size=000003E8H\n");
    EXPECT_TRUE(line.instrument.wire().received.empty());
}
