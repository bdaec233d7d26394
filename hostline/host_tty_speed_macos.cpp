// macOS: tcsetattr takes the standard speeds; the serial driver takes any
// other through IOSSIOSPEED, which each tcsetattr undoes
// (host_tty_speed_any_posix.h keeps to that). tcgetattr reads the speed
// back, odd or not, so the termios itself is the saved settings.
#include <cstring>
#include <sys/ioctl.h>

#include "hostline/host_tty_speed.h"
#include "hostline/host_tty_speed_any_posix.h"

namespace {

// Apple's IOSerialKeys: sets input and output speed to any number.
const unsigned long IOSSIOSPEED = _IOW('T', 2, speed_t);

int get_attributes(int fd, struct termios* tio)
{
    return tcgetattr(fd, tio);
}

int set_attributes(int fd, const struct termios* tio)
{
    return tcsetattr(fd, TCSANOW, tio);
}

int set_any_speed(int fd, uint32_t baud)
{
    speed_t speed = baud;
    return ioctl(fd, IOSSIOSPEED, &speed) == 0 ? 0 : -1;
}

const HostTtySpeedCalls MACOS_SPEED = {get_attributes, set_attributes, set_any_speed};

} // namespace

int host_tty_set_speed(int fd, uint32_t baud)
{
    return tty_set_any_speed(MACOS_SPEED, fd, baud);
}

int host_tty_get_speed(int fd, uint32_t* baud)
{
    return tty_get_any_speed(MACOS_SPEED, fd, baud);
}

int host_tty_set_attributes(int fd, const struct termios* tio)
{
    return tty_set_attributes_any_speed(MACOS_SPEED, fd, tio);
}

static_assert(sizeof(struct termios) <= sizeof(HostTtySettings::bytes));

int host_tty_save(int fd, HostTtySettings* settings)
{
    struct termios tio;
    if (tcgetattr(fd, &tio) != 0)
        return -1;
    std::memcpy(settings->bytes, &tio, sizeof tio);
    return 0;
}

int host_tty_restore(int fd, const HostTtySettings* settings)
{
    struct termios tio;
    std::memcpy(&tio, settings->bytes, sizeof tio);
    return host_tty_set_attributes(fd, &tio);
}
