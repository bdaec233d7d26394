// Any baud rate on a host tty, 28 800 included (which has no B constant).
// Kept apart because the kernel's termios2 header clashes with <termios.h>.
#pragma once
#include <cstddef>
#include <cstdint>
#ifdef __APPLE__
#include <termios.h>
#endif

// Sets input and output speed of fd to baud exactly. 0 or -1 with errno.
int host_tty_set_speed(int fd, uint32_t baud);

// Reads the output speed of fd (on a pseudo-terminal master: the speed the
// slave side was set to). 0 or -1 with errno.
int host_tty_get_speed(int fd, uint32_t* baud);

// Writes settings to fd at once (tcsetattr) with the speed they hold,
// also one that the host's tcsetattr alone would refuse. Every write of a
// termios to the host line's device goes through here. 0 or -1 with errno.
struct termios;
int host_tty_set_attributes(int fd, const struct termios* tio);

// A tty's settings as the kernel keeps them, speeds included: a termios of
// <termios.h> cannot carry a speed that has no B constant on Linux, so
// restoring one through it would leave the speed last set. macOS's own
// termios holds any speed.
#ifdef __APPLE__
inline constexpr size_t HOST_TTY_SETTINGS_SIZE = sizeof(struct termios);
#else
inline constexpr size_t HOST_TTY_SETTINGS_SIZE = 64; // room for the kernel's termios2
#endif
struct HostTtySettings {
    alignas(8) unsigned char bytes[HOST_TTY_SETTINGS_SIZE];
};
int host_tty_save(int fd, HostTtySettings* settings);
int host_tty_restore(int fd, const HostTtySettings* settings);
