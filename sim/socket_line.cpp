/*
 * Turns the host's frames into a queue of events, each with the time it is due on a simulated
 * serial wire. A frame is checked against the port's state and the free room, then its events are
 * pushed at the tail of a ring; the consumer peeks at the head and pops it. The wire's busy time,
 * kept in nanoseconds, links the frames: bytes push it forward and other events take its current
 * value. Due times therefore never decrease from one event to the next until a reset.
 */
#include "sim/socket_line.h"

namespace {

bool readable_frame(const PortSettings& s)
{
    return s.data_bits == 8 && s.stop_bits == 1 && s.parity == 'N';
}

// The caller must have checked the room: on a full ring the tail index equals head, and the oldest
// event would be overwritten.
void push(SocketLine& line, LineEventKind kind, uint8_t value, uint32_t speed, int64_t due_ns)
{
    LineEvent& e = line.queue[(line.head + line.count) % LINE_QUEUE_EVENTS];
    e.kind = kind;
    e.value = value;
    e.speed = speed;
    e.due_us = due_ns / 1000;
    ++line.count;
}

// Events that change the line wait for the bytes before them; the wire is
// idle from then on.
int64_t after_the_wire(SocketLine& line, int64_t now_us)
{
    int64_t now_ns = now_us * 1000;
    // An idle wire starts at the arrival time, while a busy one keeps its later end.
    if (line.wire_free_ns < now_ns)
        line.wire_free_ns = now_ns;
    return line.wire_free_ns;
}

} // namespace

void socket_line_reset(SocketLine& line)
{
    // Old events stay in the array, but a count of zero puts them out of reach.
    line.open = false;
    line.settings = PortSettings{};
    line.wire_free_ns = 0;
    line.head = 0;
    line.count = 0;
}

size_t socket_line_room(const SocketLine& line)
{
    return LINE_QUEUE_EVENTS - line.count;
}

int64_t socket_line_byte_ns(const PortSettings& s)
{
    // The leading 1 is the start bit. 8N1 gives 10 bits, so 86805 ns at 115200 baud. The rate
    // divides, so it must not be zero.
    int64_t bits = 1 + s.data_bits + (s.parity == 'N' ? 0 : 1) + s.stop_bits;
    return bits * 1'000'000'000LL / s.rate;
}

int socket_line_take_frame(SocketLine& line, const SocketFrame& frame, int64_t now_us, const char** reason)
{
    *reason = nullptr;
    switch (frame.type) {
    case FRAME_OPEN: {
        PortSettings s;
        if (line.open || !frame_port_settings(frame, &s)) {
            *reason = line.open ? "an open of an open port" : "an open with settings out of range";
            return 1;
        }
        if (socket_line_room(line) < 1) {
            *reason = "more events than the line holds";
            return 1;
        }
        line.open = true;
        line.settings = s;
        push(line, LINE_OPEN, 0, readable_frame(s) ? s.rate : 0, after_the_wire(line, now_us));
        return 0;
    }
    case FRAME_CLOSE:
    case FRAME_SIGNALS:
        if (!line.open) {
            *reason = frame.type == FRAME_CLOSE ? "a close of a closed port" : "signals on a closed port";
            return 1;
        }
        if (socket_line_room(line) < 1) {
            *reason = "more events than the line holds";
            return 1;
        }
        if (frame.type == FRAME_CLOSE) {
            line.open = false;
            push(line, LINE_CLOSE, 0, 0, after_the_wire(line, now_us));
        } else {
            push(line, LINE_SIGNALS, frame.payload[0], 0, after_the_wire(line, now_us));
        }
        return 0;
    case FRAME_BYTES: {
        if (!line.open) {
            *reason = "bytes on a closed port";
            return 1;
        }
        // Checked for the whole frame, so that no part of a refused one is queued.
        if (socket_line_room(line) < frame.length) {
            *reason = "more events than the line holds";
            return 1;
        }
        uint32_t speed = readable_frame(line.settings) ? line.settings.rate : 0;
        int64_t byte_ns = socket_line_byte_ns(line.settings);
        int64_t at = after_the_wire(line, now_us);
        for (size_t i = 0; i < frame.length; ++i) {
            // Added before the push, as a byte is due at its end. Three 8N1 bytes at 115200 baud,
            // reaching an idle wire at 1000 us, are due at 1086, 1173 and 1260 us; the sum stays
            // in nanoseconds, so rounding to microseconds does not build up.
            at += byte_ns;
            push(line, LINE_BYTE, frame.payload[i], speed, at);
        }
        line.wire_free_ns = at;
        return 0;
    }
    default:
        *reason = "an unknown frame";
        return 1;
    }
}

void socket_line_lost(SocketLine& line, int64_t now_us)
{
    if (!line.open || socket_line_room(line) < 1)
        return;
    line.open = false;
    push(line, LINE_CLOSE, 0, 0, after_the_wire(line, now_us));
}

bool socket_line_peek(const SocketLine& line, LineEvent* event)
{
    if (line.count == 0)
        return false;
    *event = line.queue[line.head];
    return true;
}

void socket_line_pop(SocketLine& line)
{
    if (line.count == 0)
        return;
    line.head = (line.head + 1) % LINE_QUEUE_EVENTS;
    --line.count;
}
