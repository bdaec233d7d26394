#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/socket_frames.h"
#include "sim/socket_line.h"
#include "tests/sim/sim_blocks.h"

namespace {

SocketFrame make(uint8_t type, const Bytes& payload)
{
    SocketFrame f;
    f.type = type;
    f.length = payload.size();
    for (size_t i = 0; i < payload.size(); ++i)
        f.payload[i] = payload[i];
    return f;
}

SocketFrame open_frame(uint32_t rate, uint8_t data_bits = 8, uint8_t stop_bits = 1, char parity = 'N')
{
    uint8_t out[FRAME_HEADER_BYTES + FRAME_OPEN_BYTES];
    frame_encode_open(PortSettings{rate, data_bits, stop_bits, parity}, out);
    return make(FRAME_OPEN, Bytes(out + FRAME_HEADER_BYTES, out + sizeof out));
}

std::vector<LineEvent> drain(SocketLine& line)
{
    std::vector<LineEvent> events;
    LineEvent e;
    while (socket_line_peek(line, &e)) {
        events.push_back(e);
        socket_line_pop(line);
    }
    return events;
}

int take(SocketLine& line, const SocketFrame& f, int64_t now_us)
{
    const char* reason = nullptr;
    return socket_line_take_frame(line, f, now_us, &reason);
}

// Bytes written at once leave one after another, each when its last bit
// is in: 10 bits a byte in 8N1, 11 with a parity bit or a second stop bit.
// The instrument can read 8N1 alone; other frames come as speed 0.
TEST(SocketLine, BytesArriveOneFrameTimeApartAtTheirRate)
{
    const struct {
        uint32_t rate;
        uint8_t data_bits, stop_bits;
        char parity;
        int64_t third_byte_us; // written at 1000 us
        uint32_t speed;
    } rows[] = {
        {38400, 8, 1, 'N', 1000 + 781, 38400},   // 3 x 260.4 us
        {28800, 8, 1, 'N', 1000 + 1041, 28800},  // 3 x 347.2 us
        {115200, 8, 1, 'N', 1000 + 260, 115200}, // 3 x 86.8 us
        {38400, 8, 1, 'E', 1000 + 859, 0},       // 3 x 286.5 us
        {38400, 8, 2, 'N', 1000 + 859, 0},
        {38400, 7, 1, 'N', 1000 + 703, 0},       // 3 x 234.4 us
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << row.rate << " " << int(row.data_bits) << row.parity << int(row.stop_bits));
        SocketLine line;
        socket_line_reset(line);
        ASSERT_EQ(take(line, open_frame(row.rate, row.data_bits, row.stop_bits, row.parity), 500), 0);
        ASSERT_EQ(take(line, make(FRAME_BYTES, {1, 2, 3}), 1000), 0);
        std::vector<LineEvent> events = drain(line);
        ASSERT_EQ(events.size(), 4u);
        EXPECT_EQ(events[0].kind, LINE_OPEN);
        EXPECT_EQ(events[0].due_us, 500);
        EXPECT_EQ(events[0].speed, row.speed);
        EXPECT_EQ(events[3].kind, LINE_BYTE);
        EXPECT_EQ(events[3].value, 3);
        EXPECT_EQ(events[3].due_us, row.third_byte_us);
        EXPECT_EQ(events[3].speed, row.speed);
        EXPECT_LT(events[1].due_us, events[2].due_us);
    }
}

// A second write queues behind the first, the line's close and reopen at
// a new rate come after the bytes before them, and bytes after the reopen
// go at the new rate: a rate change carried exactly.
TEST(SocketLine, CloseAndReopenComeAfterTheBytesOnTheWire)
{
    SocketLine line;
    socket_line_reset(line);
    ASSERT_EQ(take(line, open_frame(38400), 0), 0);
    ASSERT_EQ(take(line, make(FRAME_BYTES, Bytes(8, 0x11)), 0), 0);    // 2083 us on the wire
    ASSERT_EQ(take(line, make(FRAME_BYTES, Bytes(2, 0x22)), 100), 0);  // behind them
    ASSERT_EQ(take(line, make(FRAME_CLOSE, {}), 200), 0);
    ASSERT_EQ(take(line, open_frame(115200), 300), 0);
    ASSERT_EQ(take(line, make(FRAME_SIGNALS, {FRAME_SIGNAL_DTR}), 300), 0);
    ASSERT_EQ(take(line, make(FRAME_BYTES, {0x33}), 10000), 0);
    std::vector<LineEvent> events = drain(line);
    ASSERT_EQ(events.size(), 15u);
    EXPECT_EQ(events[10].due_us, 2604);  // ten bytes at 38400
    EXPECT_EQ(events[11].kind, LINE_CLOSE);
    EXPECT_EQ(events[11].due_us, 2604);
    EXPECT_EQ(events[12].kind, LINE_OPEN);
    EXPECT_EQ(events[12].speed, 115200u);
    EXPECT_EQ(events[12].due_us, 2604);
    EXPECT_EQ(events[13].kind, LINE_SIGNALS);
    EXPECT_EQ(events[13].value, FRAME_SIGNAL_DTR);
    EXPECT_EQ(events[14].due_us, 10086); // an idle wire starts when the byte came
    EXPECT_EQ(events[14].speed, 115200u);
}

// What a closed port cannot do, or an open one cannot do again, is refused
// and changes nothing; a host that goes away closes its open port after
// its bytes, and a closed one stays as it is.
TEST(SocketLine, FramesAgainstThePortsStateAreRefused)
{
    const struct {
        const char* name;
        bool open_first;
        SocketFrame frame;
    } rows[] = {
        {"bytes on a closed port", false, make(FRAME_BYTES, {1})},
        {"signals on a closed port", false, make(FRAME_SIGNALS, {1})},
        {"a close of a closed port", false, make(FRAME_CLOSE, {})},
        {"an open of an open port", true, open_frame(38400)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        SocketLine line;
        socket_line_reset(line);
        if (row.open_first) {
            ASSERT_EQ(take(line, open_frame(38400), 0), 0);
        }
        size_t before = line.count;
        const char* reason = nullptr;
        EXPECT_EQ(socket_line_take_frame(line, row.frame, 10, &reason), 1);
        EXPECT_STREQ(reason, row.name);
        EXPECT_EQ(line.count, before);
    }
    SocketLine line;
    socket_line_reset(line);
    socket_line_lost(line, 0);
    EXPECT_EQ(line.count, 0u);
    ASSERT_EQ(take(line, open_frame(38400), 0), 0);
    ASSERT_EQ(take(line, make(FRAME_BYTES, {1, 2}), 0), 0);
    socket_line_lost(line, 100);
    std::vector<LineEvent> events = drain(line);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[3].kind, LINE_CLOSE);
    EXPECT_EQ(events[3].due_us, 520);
    EXPECT_FALSE(line.open);
}

} // namespace
