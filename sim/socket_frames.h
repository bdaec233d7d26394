// The frames of q7sim's socket line: what a host's serial port does, carried
// over one TCP connection, so that a host without a terminal device (a
// browser's serial port, relayed by a test) reaches the same instrument.
//
// A frame is a type byte, a payload length (two bytes, high first) and the
// payload:
//   'O' open:    rate (four bytes, high first), data bits (5..8), stop bits
//                (1 or 2), parity ('N', 'E' or 'O'): the port opened so
//   'B' bytes:   1 to FRAME_MAX_BYTES bytes, as written to the open port
//   'C' close:   no payload: the port closed
//   'S' signals: one byte, FRAME_SIGNAL_ bits: the output lines set so
// The instrument sends only bytes frames. A connection that ends is a port
// that went away.
#pragma once
#include <cstddef>
#include <cstdint>

constexpr uint8_t FRAME_OPEN = 'O';
constexpr uint8_t FRAME_BYTES = 'B';
constexpr uint8_t FRAME_CLOSE = 'C';
constexpr uint8_t FRAME_SIGNALS = 'S';
constexpr size_t FRAME_HEADER_BYTES = 3;
constexpr size_t FRAME_OPEN_BYTES = 7;
constexpr size_t FRAME_MAX_BYTES = 4096;
constexpr uint8_t FRAME_SIGNAL_DTR = 1;
constexpr uint8_t FRAME_SIGNAL_RTS = 2;
constexpr uint8_t FRAME_SIGNAL_BREAK = 4;

struct SocketFrame {
    uint8_t type = 0;
    size_t length = 0;
    uint8_t payload[FRAME_MAX_BYTES];
};

// How the host's port was opened.
struct PortSettings {
    uint32_t rate = 0;
    uint8_t data_bits = 8;
    uint8_t stop_bits = 1;
    char parity = 'N';
};

enum FrameStep { FRAME_MORE, FRAME_READY, FRAME_BAD };

struct FrameDecoder {
    uint8_t header[FRAME_HEADER_BYTES];
    size_t header_have = 0;
    size_t payload_have = 0; // of a frame still coming in
    SocketFrame frame;
};

void frame_decoder_reset(FrameDecoder& decoder);

// Takes bytes of the stream up to the end of the next whole frame. Returns
// how many of count it took; *step says whether decoder.frame is now whole
// (FRAME_READY: the next call begins a new frame), more is needed, or the
// stream broke the framing (an unknown type, a length the type cannot have,
// open settings out of range), after which it takes nothing more.
size_t frame_feed(FrameDecoder& decoder, const uint8_t* bytes, size_t count, FrameStep* step);

// An open frame's settings; false when they are out of range.
bool frame_port_settings(const SocketFrame& frame, PortSettings* settings);

// Writes a frame into out (room for FRAME_HEADER_BYTES + length) and
// returns its size; 0 when length is too long for the type.
size_t frame_encode(uint8_t type, const uint8_t* payload, size_t length, uint8_t* out);
size_t frame_encode_open(const PortSettings& settings, uint8_t* out);
