#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/socket_frames.h"
#include "tests/sim/sim_blocks.h"

namespace {

// What a stream decodes to: each whole frame as its type and length, and
// "bad" where the framing broke (nothing after it is taken).
std::string decode(const Bytes& stream, size_t piece)
{
    FrameDecoder d;
    frame_decoder_reset(d);
    std::string out;
    size_t at = 0;
    while (at < stream.size()) {
        size_t end = at + piece < stream.size() ? at + piece : stream.size();
        while (at < end) {
            FrameStep step;
            at += frame_feed(d, stream.data() + at, end - at, &step);
            if (step == FRAME_BAD)
                return out + "bad";
            if (step == FRAME_READY)
                out += std::string(1, static_cast<char>(d.frame.type)) + std::to_string(d.frame.length) + " ";
        }
    }
    return out;
}

// Each stream, fed whole and byte by byte, gives the same frames.
TEST(SocketFrames, StreamsDecodeToTheirFramesHoweverTheyAreCut)
{
    const struct {
        const char* name;
        Bytes stream;
        std::string frames;
    } rows[] = {
        {"open 38400 8N1", {'O', 0, 7, 0, 0, 0x96, 0x00, 8, 1, 'N'}, "O7 "},
        {"bytes, signals, close", {'B', 0, 2, 0xF0, 0xF7, 'S', 0, 1, 3, 'C', 0, 0}, "B2 S1 C0 "},
        {"an open cut short", {'O', 0, 7, 0, 0}, ""},
        {"unknown type", {'X', 0, 0, 'C', 0, 0}, "bad"},
        {"close with a payload", {'C', 0, 1, 0}, "bad"},
        {"empty bytes frame", {'B', 0, 0}, "bad"},
        {"bytes frame too long", {'B', 0x10, 0x01}, "bad"},
        {"open at rate 0", {'O', 0, 7, 0, 0, 0, 0, 8, 1, 'N'}, "bad"},
        {"open with 9 data bits", {'O', 0, 7, 0, 0, 0x96, 0x00, 9, 1, 'N'}, "bad"},
        {"open with parity M", {'O', 0, 7, 0, 0, 0x96, 0x00, 8, 1, 'M'}, "bad"},
        {"an unknown signal", {'S', 0, 1, 8}, "bad"},
        {"a good frame, then a broken one", {'C', 0, 0, 'C', 0, 5}, "C0 bad"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(decode(row.stream, row.stream.size()), row.frames);
        EXPECT_EQ(decode(row.stream, 1), row.frames);
    }
}

// A broken stream takes nothing more, even frames that would be good.
TEST(SocketFrames, ABrokenStreamStaysBroken)
{
    FrameDecoder d;
    frame_decoder_reset(d);
    const Bytes bad = {'Z', 0, 0};
    const Bytes good = {'C', 0, 0};
    FrameStep step;
    EXPECT_EQ(frame_feed(d, bad.data(), bad.size(), &step), 3u);
    EXPECT_EQ(step, FRAME_BAD);
    EXPECT_EQ(frame_feed(d, good.data(), good.size(), &step), 0u);
    EXPECT_EQ(step, FRAME_BAD);
}

// What the encoder writes, the decoder reads back, the rate's four bytes
// high first (28 800 baud included) and a bytes frame of the greatest length.
TEST(SocketFrames, EncodedFramesDecodeToWhatWasEncoded)
{
    for (uint32_t rate : {28800u, 38400u, 115200u, 4000000u}) {
        SCOPED_TRACE(rate);
        PortSettings s{rate, 7, 2, 'E'};
        uint8_t out[FRAME_HEADER_BYTES + FRAME_OPEN_BYTES];
        ASSERT_EQ(frame_encode_open(s, out), sizeof out);
        FrameDecoder d;
        frame_decoder_reset(d);
        FrameStep step;
        ASSERT_EQ(frame_feed(d, out, sizeof out, &step), sizeof out);
        ASSERT_EQ(step, FRAME_READY);
        PortSettings back;
        ASSERT_TRUE(frame_port_settings(d.frame, &back));
        EXPECT_EQ(back.rate, rate);
        EXPECT_EQ(back.data_bits, 7);
        EXPECT_EQ(back.stop_bits, 2);
        EXPECT_EQ(back.parity, 'E');
    }
    std::vector<uint8_t> payload(FRAME_MAX_BYTES, 0x55);
    std::vector<uint8_t> out(FRAME_HEADER_BYTES + FRAME_MAX_BYTES + 1);
    EXPECT_EQ(frame_encode(FRAME_BYTES, payload.data(), FRAME_MAX_BYTES, out.data()), FRAME_HEADER_BYTES + FRAME_MAX_BYTES);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{'B', 0x10, 0x00}));
    EXPECT_EQ(frame_encode(FRAME_BYTES, payload.data(), FRAME_MAX_BYTES + 1, out.data()), 0u);
    EXPECT_EQ(frame_encode(FRAME_CLOSE, payload.data(), 1, out.data()), 0u);
}

} // namespace
