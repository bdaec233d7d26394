// The instrument's end of the page's rehearsal port. The emulated port
// sends what the page does to it (opens, bytes, closes, signals) as the
// socket line's frames, so the bytes reach the instrument as a UART would
// deliver them, each when its last bit is in at the rate the port was
// opened at, and a close and reopen come where the page made them. The
// session's waits suspend in the worker until frames come or time is up.
#include <cstdio>

#include "sim/line_imports_web.h"
#include "sim/link.h"
#include "sim/session.h"

namespace {

// The port's frames that came, as far as the line has room for them. A
// frame of no known shape, or one the port's state forbids, is a fault of
// the page's side: the line fails with it.
bool take_frames(SimLink& link)
{
    SocketSide& side = *link.socket;
    size_t room = socket_link_room(side);
    if (room == 0)
        return true;
    uint8_t buffer[8192];
    int n = line_take(buffer, room < sizeof buffer ? room : sizeof buffer);
    int64_t now = session_now_us();
    size_t at = 0;
    while (at < static_cast<size_t>(n)) {
        FrameStep step;
        at += frame_feed(side.decoder, buffer + at, static_cast<size_t>(n) - at, &step);
        const char* reason = "a frame of no known shape";
        if (step == FRAME_MORE)
            continue;
        if (step == FRAME_READY && socket_line_take_frame(side.line, side.decoder.frame, now, &reason) == 0)
            continue;
        fprintf(stderr, "q7sim: %s: %s\n", link.path.c_str(), reason);
        return false;
    }
    return true;
}

} // namespace

int link_open_page(SimLink& link)
{
    link = SimLink{};
    link.socket = std::make_unique<SocketSide>();
    frame_decoder_reset(link.socket->decoder);
    socket_line_reset(link.socket->line);
    link.fd = 0; // the port is there until the instrument hangs up
    link.path = "the rehearsal port";
    return 0;
}

int link_wait(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity)
{
    if (link.fd < 0 || !take_frames(link))
        return -1;
    bool changed = false;
    int n = socket_link_take_due(link, session_now_us(), buffer, capacity, &changed);
    if (n > 0 || changed)
        return n;
    int64_t wait_us = static_cast<int64_t>(timeout_ms) * 1000;
    LineEvent next;
    if (socket_line_peek(link.socket->line, &next)) {
        int64_t until_us = next.due_us - session_now_us();
        if (until_us < wait_us)
            wait_us = until_us < 0 ? 0 : until_us;
    }
    line_wait(static_cast<double>(wait_us) / 1000.0);
    if (!take_frames(link))
        return -1;
    return socket_link_take_due(link, session_now_us(), buffer, capacity, &changed);
}

// Only to a port that is open as far as the instrument has heard; the
// emulated port puts the bytes on the line at its rate.
size_t link_write(SimLink& link, const uint8_t* bytes, size_t count)
{
    if (link.fd < 0 || !link.host_holds)
        return 0;
    line_send(bytes, count);
    return count;
}

// The line's rate is the port's: it follows the page's reopens.
int link_set_rate(SimLink&, uint32_t)
{
    return 0;
}

void link_close(SimLink& link)
{
    if (link.fd < 0)
        return;
    line_hang_up();
    link.fd = -1;
}
