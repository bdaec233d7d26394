// What the socket line's frames make of the line, as the session reads it:
// the same for every line that carries them.
#include "sim/link.h"

size_t socket_link_room(const SocketSide& side)
{
    // Payload bytes of a frame still in the decoder have not reached the line, so their places are
    // held back: room 10 with 4 in hand gives 5, room 5 gives 0.
    size_t taken = side.decoder.payload_have + 1;
    size_t room = socket_line_room(side.line);
    return room > taken ? room - taken : 0;
}

int socket_link_take_due(SimLink& link, int64_t now_us, uint8_t* buffer, size_t capacity, bool* changed)
{
    SocketLine& line = link.socket->line;
    size_t n = 0;
    *changed = false;
    LineEvent e;
    while (n < capacity && socket_line_peek(line, &e) && e.due_us <= now_us) {
        if (e.kind == LINE_BYTE) {
            // A byte at another speed stays unpopped for the next call, so host_speed holds for
            // the whole batch returned.
            if (n > 0 && e.speed != link.host_speed)
                break;
            link.host_speed = e.speed;
            link.speed_fresh = true;
            buffer[n++] = e.value;
            socket_line_pop(line);
            continue;
        }
        // Bytes already gathered go out before this event changes the state they arrived under.
        if (n > 0)
            break;
        socket_line_pop(line);
        if (e.kind == LINE_SIGNALS) {
            link.host_signals = e.value;
            *changed = true;
            break;
        }
        link.host_holds = e.kind == LINE_OPEN;
        if (link.host_holds)
            link.host_speed = e.speed;
        link.speed_fresh = link.host_holds;
        *changed = true;
        break;
    }
    return static_cast<int>(n);
}
