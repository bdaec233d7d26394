// The instrument's end of the real line: the master of a new
// pseudo-terminal, or a serial device.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct SimLink {
    int fd = -1;
    bool pty = false;
    std::string path;        // the slave's path, or the device
    bool host_holds = false; // a host has the slave open (always true for a device)
    uint32_t host_speed = 0; // the host's speed, last sampled while it held the line
    bool speed_fresh = false; // host_speed belongs to bytes not yet all read
};

// A new pseudo-terminal whose slave is raw, so that nothing is echoed while
// no host holds it. 0, or 1 with the reason in error.
int link_open_pty(SimLink& link, std::string* error);

// The serial device at path, raw, 8N1, at rate. 0, or 1 with the reason.
int link_open_device(SimLink& link, const std::string& path, uint32_t rate, std::string* error);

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

// Raw mode, 8N1, receiver on, modem lines ignored (tty_raw_posix.cpp).
int tty_make_raw(int fd);
int tty_drain(int fd);
