// Only this file sees the kernel's termios2; it must not include <termios.h>.
#include "host_tty_speed.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <cstring>
#include <sys/ioctl.h>

int host_tty_set_speed(int fd, uint32_t baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}

int host_tty_get_speed(int fd, uint32_t* baud)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    *baud = tio.c_ospeed;
    return 0;
}

static_assert(sizeof(struct termios2) <= sizeof(HostTtySettings::bytes));

int host_tty_save(int fd, HostTtySettings* settings)
{
    struct termios2 tio;
    if (ioctl(fd, TCGETS2, &tio) != 0)
        return -1;
    std::memcpy(settings->bytes, &tio, sizeof tio);
    return 0;
}

int host_tty_restore(int fd, const HostTtySettings* settings)
{
    struct termios2 tio;
    std::memcpy(&tio, settings->bytes, sizeof tio);
    return ioctl(fd, TCSETS2, &tio) == 0 ? 0 : -1;
}
