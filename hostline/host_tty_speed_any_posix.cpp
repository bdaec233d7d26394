// The speeds live in the termios's own c_ispeed and c_ospeed, as numbers:
// so BSD and macOS keep them, and glibc's termios has the same two fields,
// which lets the tests on Linux run this file.
#include "hostline/host_tty_speed_any_posix.h"

#include <cerrno>

namespace {

// POSIX's speeds and the three above them that serial drivers commonly
// take through tcsetattr; fewer would only cost an ioctl more.
constexpr uint32_t STANDARD_SPEEDS[] = {50,   75,   110,   134,   150,   200,   300,    600,    1200,  1800,
                                        2400, 4800, 9600,  19200, 38400, 57600, 115200, 230400};
// Written in place of an odd speed until the driver's ioctl sets it.
constexpr uint32_t STAND_IN_SPEED = 9600;

bool standard_speed(uint32_t baud)
{
    for (uint32_t standard : STANDARD_SPEEDS)
        if (standard == baud)
            return true;
    return false;
}

} // namespace

int tty_set_attributes_any_speed(const HostTtySpeedCalls& calls, int fd, const struct termios* tio)
{
    uint32_t baud = static_cast<uint32_t>(tio->c_ospeed);
    if (standard_speed(baud))
        return calls.set(fd, tio);
    struct termios stand_in = *tio;
    stand_in.c_ispeed = STAND_IN_SPEED;
    stand_in.c_ospeed = STAND_IN_SPEED;
    if (calls.set(fd, &stand_in) != 0)
        return -1;
    if (calls.set_any_speed(fd, baud) == 0)
        return 0;
    int error = errno;
    if (calls.set(fd, tio) == 0)
        return 0;
    errno = error;
    return -1;
}

int tty_set_any_speed(const HostTtySpeedCalls& calls, int fd, uint32_t baud)
{
    struct termios tio;
    if (calls.get(fd, &tio) != 0)
        return -1;
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return tty_set_attributes_any_speed(calls, fd, &tio);
}

int tty_get_any_speed(const HostTtySpeedCalls& calls, int fd, uint32_t* baud)
{
    struct termios tio;
    if (calls.get(fd, &tio) != 0)
        return -1;
    *baud = static_cast<uint32_t>(tio.c_ospeed);
    return 0;
}
