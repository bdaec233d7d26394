// The instrument's end of the real line: the master of a new
// pseudo-terminal, a serial device, or a TCP connection that carries a
// host's port in frames (sim/socket_frames.h); in the browser, the page's
// rehearsal port, whose frames come through the instrument's worker.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/socket_line.h"

// The socket line's own state: the listening socket, the frames coming in
// and the line they make.
struct SocketSide {
    int listen_fd = -1;
    FrameDecoder decoder;
    SocketLine line;
};

// A pseudo-terminal carries the host's bytes as fast as it writes them; with
// --line-time each is held until its last bit would have come on a wire at
// the host's speed (10 bits a byte), as a serial line delivers them.
struct HeldByte {
    uint8_t value = 0;
    uint32_t speed = 0;
    int64_t due_us = 0;
};

constexpr size_t HELD_BYTES = 65536;

struct PacedLine {
    HeldByte ring[HELD_BYTES];
    size_t head = 0;
    size_t count = 0;
    int64_t wire_free_ns = 0; // when the last byte held is all on the wire
};

struct SimLink {
    int fd = -1;             // the master, the device, or the host's connection (-1: none yet)
    bool pty = false;
    std::unique_ptr<SocketSide> socket; // set for a socket line
    std::string path;        // the slave's path, the device, or the address listened on
    bool host_holds = false; // a host has the slave open (always true for a device)
    uint32_t host_speed = 0; // the host's speed, last sampled while it held the line
    bool speed_fresh = false; // host_speed belongs to bytes not yet all read
    uint8_t host_signals = 0; // a socket host's output lines (FRAME_SIGNAL_ bits)
    std::unique_ptr<PacedLine> paced; // set for a pseudo-terminal with line time
};

// Whether the line shows the host's opens, closes and speed (a device
// shows none of them).
inline bool link_shows_host(const SimLink& link)
{
    return link.pty || link.socket != nullptr;
}

// A new pseudo-terminal whose slave is raw, so that nothing is echoed while
// no host holds it. 0, or 1 with the reason in error.
int link_open_pty(SimLink& link, std::string* error);

// From now on the pseudo-terminal's bytes come at the pace of a wire.
void link_keep_line_time(SimLink& link);

// The serial device at path, raw, 8N1, at rate. 0, or 1 with the reason.
int link_open_device(SimLink& link, const std::string& path, uint32_t rate, std::string* error);

// Listens on address, "A.B.C.D:PORT" (PORT 0: any free port), for one host
// at a time; path becomes the address with the port taken. 0, or 1 with
// the reason.
int link_open_socket(SimLink& link, const std::string& address, std::string* error);

// Waits at most timeout_ms for the host and takes what it sent. Samples the
// host's speed when the line wakes, before reading. Returns the count of
// bytes read (0 when none came), or -1 when the line failed.
int link_wait(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity);

// Writes a reply, only while a host holds the line (a pseudo-terminal keeps
// what is written to it for its next opener). Returns how many of the bytes
// were written: all of them, or fewer when the line stopped taking them.
size_t link_write(SimLink& link, const uint8_t* bytes, size_t count);

// A device follows the instrument's rate once what was written has left.
int link_set_rate(SimLink& link, uint32_t rate);

void link_close(SimLink& link);

// The page's rehearsal port in the browser (link_web.cpp): the emulated
// port's opens, bytes, closes and signals come as the socket line's frames
// through the instrument's worker. 0.
int link_open_page(SimLink& link);

// Reads of a line that carries frames (link_socket_events.cpp). Room for more
// of the frames' bytes: each byte read may become an event, those of a
// frame still coming in included, and one place is kept for the close of
// a connection that ends.
size_t socket_link_room(const SocketSide& side);
// The events due by now_us: a change of the port's state by itself, or
// the bytes that came at one speed (their count; *changed for a change).
int socket_link_take_due(SimLink& link, int64_t now_us, uint8_t* buffer, size_t capacity, bool* changed);

// The socket line's halves of link_wait, link_write and link_close
// (link_socket_posix.cpp).
int socket_link_wait(SimLink& link, int timeout_ms, uint8_t* buffer, size_t capacity);
size_t socket_link_write(SimLink& link, const uint8_t* bytes, size_t count);
void socket_link_close(SimLink& link);

// Raw mode, 8N1, receiver on, modem lines ignored (tty_raw_posix.cpp).
int tty_make_raw(int fd);
int tty_drain(int fd);
