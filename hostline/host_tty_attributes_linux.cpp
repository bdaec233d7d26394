// Linux's tcsetattr takes the settings as they are: a speed without a B
// constant is set apart, through termios2 (host_tty_speed_linux.cpp).
#include <termios.h>

#include "hostline/host_tty_speed.h"

int host_tty_set_attributes(int fd, const struct termios* tio)
{
    return tcsetattr(fd, TCSANOW, tio);
}
