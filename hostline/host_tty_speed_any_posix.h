// Any speed on a host whose tcsetattr takes only the standard speeds and
// whose serial driver sets the others through an ioctl of its own, which
// the next tcsetattr undoes (macOS: IOSSIOSPEED). The device is reached
// through a table of calls: macOS's are in host_tty_speed_macos.cpp, and
// the tests on Linux put a device of their own behind it.
#pragma once
#include <cstdint>
#include <termios.h>

struct HostTtySpeedCalls {
    int (*get)(int fd, struct termios* tio);       // tcgetattr; 0, or -1 with errno
    int (*set)(int fd, const struct termios* tio); // tcsetattr at once
    int (*set_any_speed)(int fd, uint32_t baud);   // both directions
};

// Writes tio with its speed: a standard one through set alone; any other
// through set with a standard stand-in, then set_any_speed. A device
// without the ioctl (a pseudo-terminal, which keeps any number) is given
// tio as it is. 0, or -1 with errno.
int tty_set_attributes_any_speed(const HostTtySpeedCalls& calls, int fd, const struct termios* tio);
// Sets both speeds to baud, the other settings as they are.
int tty_set_any_speed(const HostTtySpeedCalls& calls, int fd, uint32_t baud);
// The output speed as get reads it, the driver's odd one included.
int tty_get_any_speed(const HostTtySpeedCalls& calls, int fd, uint32_t* baud);
