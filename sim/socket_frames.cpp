/*
 * Packs and unpacks the frames of a socket line: a type byte, a two-byte length with the high byte
 * first, then the payload. frame_feed collects a frame across as many calls as the bytes need,
 * checking the length before it copies any payload and the content once the payload is complete. A
 * bad frame sticks until frame_decoder_reset, since the start of the next one can no longer be
 * found. The encoders apply the same length rules.
 */
#include "sim/socket_frames.h"

#include <cstring>

namespace {

// For byte frames the upper limit also keeps frame_feed's copy within the payload buffer.
bool length_fits(uint8_t type, size_t length)
{
    switch (type) {
    case FRAME_OPEN: return length == FRAME_OPEN_BYTES;
    case FRAME_BYTES: return length >= 1 && length <= FRAME_MAX_BYTES;
    case FRAME_CLOSE: return length == 0;
    case FRAME_SIGNALS: return length == 1;
    default: return false;
    }
}

bool settings_fit(const PortSettings& s)
{
    return s.rate != 0 && s.data_bits >= 5 && s.data_bits <= 8 && (s.stop_bits == 1 || s.stop_bits == 2) &&
           (s.parity == 'N' || s.parity == 'E' || s.parity == 'O');
}

// Runs after length_fits, so a signals frame is known to have its one payload byte. Bits other
// than the three signals make it bad.
bool frame_fits(const SocketFrame& f)
{
    PortSettings s;
    if (f.type == FRAME_OPEN)
        return frame_port_settings(f, &s);
    if (f.type == FRAME_SIGNALS)
        return (f.payload[0] & ~(FRAME_SIGNAL_DTR | FRAME_SIGNAL_RTS | FRAME_SIGNAL_BREAK)) == 0;
    return true;
}

} // namespace

void frame_decoder_reset(FrameDecoder& decoder)
{
    decoder.header_have = 0;
    decoder.payload_have = 0;
    decoder.frame.type = 0;
    decoder.frame.length = 0;
}

// Returns how many bytes it used and stops after one frame; on FRAME_READY the caller handles the
// frame, then calls again with the rest.
size_t frame_feed(FrameDecoder& d, const uint8_t* bytes, size_t count, FrameStep* step)
{
    size_t used = 0;
    *step = FRAME_MORE;
    // A broken stream stays broken: its header is kept whole and its type 0.
    if (d.header_have == FRAME_HEADER_BYTES && d.frame.type == 0) {
        *step = FRAME_BAD;
        return 0;
    }
    if (d.header_have == 0)
        d.frame.type = 0; // the frame before was taken
    while (d.header_have < FRAME_HEADER_BYTES && used < count)
        d.header[d.header_have++] = bytes[used++];
    if (d.header_have < FRAME_HEADER_BYTES)
        return used;
    // Type 0 means this header has not been judged yet; later calls for the same payload skip the
    // check.
    if (d.frame.type == 0) {
        // Length bytes 1 and 2 give 1 * 256 + 2 = 258.
        size_t length = static_cast<size_t>(d.header[1]) << 8 | d.header[2];
        if (!length_fits(d.header[0], length)) {
            *step = FRAME_BAD;
            return used;
        }
        d.frame.type = d.header[0];
        d.frame.length = length;
        d.payload_have = 0;
    }
    size_t want = d.frame.length - d.payload_have;
    size_t take = count - used < want ? count - used : want;
    memcpy(d.frame.payload + d.payload_have, bytes + used, take);
    d.payload_have += take;
    used += take;
    // A frame of length 0 does not stop here; it is ready as soon as its header is in.
    if (d.payload_have < d.frame.length)
        return used;
    if (!frame_fits(d.frame)) {
        // With the header still counted as whole, type 0 makes each later call return FRAME_BAD.
        d.frame.type = 0;
        *step = FRAME_BAD;
        return used;
    }
    *step = FRAME_READY;
    d.header_have = 0; // the frame stays readable until the next call
    d.payload_have = 0;
    return used;
}

// False for settings out of range too, but s has been filled by then. Rate bytes 00 01 C2 00 are
// 115200.
bool frame_port_settings(const SocketFrame& f, PortSettings* s)
{
    if (f.type != FRAME_OPEN || f.length != FRAME_OPEN_BYTES)
        return false;
    s->rate = static_cast<uint32_t>(f.payload[0]) << 24 | static_cast<uint32_t>(f.payload[1]) << 16 |
              static_cast<uint32_t>(f.payload[2]) << 8 | f.payload[3];
    s->data_bits = f.payload[4];
    s->stop_bits = f.payload[5];
    s->parity = static_cast<char>(f.payload[6]);
    return settings_fit(*s);
}

// Returns 0 and writes nothing when the length does not suit the type. Otherwise out needs room
// for the header and the payload; payload is not read when length is 0.
size_t frame_encode(uint8_t type, const uint8_t* payload, size_t length, uint8_t* out)
{
    if (!length_fits(type, length))
        return 0;
    out[0] = type;
    out[1] = static_cast<uint8_t>(length >> 8);
    out[2] = static_cast<uint8_t>(length);
    if (length)
        memcpy(out + FRAME_HEADER_BYTES, payload, length);
    return FRAME_HEADER_BYTES + length;
}

size_t frame_encode_open(const PortSettings& s, uint8_t* out)
{
    uint8_t p[FRAME_OPEN_BYTES] = {static_cast<uint8_t>(s.rate >> 24), static_cast<uint8_t>(s.rate >> 16),
                                   static_cast<uint8_t>(s.rate >> 8),  static_cast<uint8_t>(s.rate),
                                   s.data_bits, s.stop_bits, static_cast<uint8_t>(s.parity)};
    return frame_encode(FRAME_OPEN, p, sizeof p, out);
}
