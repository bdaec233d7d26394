// What the host's frames do to the line, in time: each byte reaches the
// instrument when its last bit would have, at the rate and frame the port
// was opened with, one after another as a UART sends them; a close, an open
// or a change of the output lines comes after the bytes written before it.
// Pure: the socket link feeds it frames with their arrival times.
#pragma once
#include <cstddef>
#include <cstdint>

#include "sim/socket_frames.h"

enum LineEventKind : uint8_t { LINE_BYTE, LINE_OPEN, LINE_CLOSE, LINE_SIGNALS };

struct LineEvent {
    LineEventKind kind = LINE_BYTE;
    uint8_t value = 0;   // the byte, or the signals
    uint32_t speed = 0;  // a byte's or an open's: the rate, 0 for a frame the instrument cannot read
    int64_t due_us = 0;
};

constexpr size_t LINE_QUEUE_EVENTS = 16384;

struct SocketLine {
    // As the host set them, at the time it wrote (ahead of the wire).
    bool open = false;
    PortSettings settings;
    int64_t wire_free_ns = 0; // when the last byte written is all on the wire
    LineEvent queue[LINE_QUEUE_EVENTS];
    size_t head = 0;
    size_t count = 0;
};

void socket_line_reset(SocketLine& line);

// Room for the events of this many more bytes of the stream (each event
// takes at least one byte of it).
size_t socket_line_room(const SocketLine& line);

// Takes a whole frame that came at now_us. 0, or 1 with the rule it broke
// in reason (bytes or signals on a closed port, an open of an open port, a
// close of a closed one); a refused frame changes nothing.
int socket_line_take_frame(SocketLine& line, const SocketFrame& frame, int64_t now_us, const char** reason);

// The host's side went away at now_us: an open port closes after what is
// still on the wire.
void socket_line_lost(SocketLine& line, int64_t now_us);

// The next event, due or not; false when none waits.
bool socket_line_peek(const SocketLine& line, LineEvent* event);
void socket_line_pop(SocketLine& line);

// The time a byte takes on the wire in the frame of settings, in ns.
int64_t socket_line_byte_ns(const PortSettings& settings);
