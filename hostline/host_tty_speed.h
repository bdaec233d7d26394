// Any baud rate on a host tty, 28 800 included (which has no B constant).
// Kept apart because the kernel's termios2 header clashes with <termios.h>.
#pragma once
#include <cstdint>

// Sets input and output speed of fd to baud exactly. 0 or -1 with errno.
int host_tty_set_speed(int fd, uint32_t baud);

// Reads the output speed of fd (on a pseudo-terminal master: the speed the
// slave side was set to). 0 or -1 with errno.
int host_tty_get_speed(int fd, uint32_t* baud);

// A tty's settings as the kernel keeps them, speeds included: a termios of
// <termios.h> cannot carry a speed that has no B constant, so restoring one
// through it would leave the speed last set.
struct HostTtySettings {
    alignas(8) unsigned char bytes[64];
};
int host_tty_save(int fd, HostTtySettings* settings);
int host_tty_restore(int fd, const HostTtySettings* settings);
