// The host backend's calls that only Linux has.
#include "hostline/host_tty_os_posix.h"
#include "hostline/host_serial_flags_linux.h"

#include <cerrno>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {

int get_serial_flags(int fd, int* flags)
{
    struct serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return -1;
    *flags = serial.flags;
    return 0;
}

int set_serial_flags(int fd, int flags)
{
    struct serial_struct serial {};
    if (ioctl(fd, TIOCGSERIAL, &serial) != 0)
        return -1;
    serial.flags = flags;
    return ioctl(fd, TIOCSSERIAL, &serial);
}

} // namespace

// Unix 98 pseudo-terminal slaves have majors 136 to 143.
bool host_tty_is_pseudo_terminal(int fd)
{
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode))
        return false;
    unsigned int device_major = major(status.st_rdev);
    return device_major >= 136 && device_major <= 143;
}

HostSerialFlagsAccess host_serial_flags = {get_serial_flags, set_serial_flags};
const int HOST_SERIAL_LOW_LATENCY = ASYNC_LOW_LATENCY;

void host_tty_low_latency_on(int fd, HostLowLatency* state)
{
    state->changed = false;
    int flags = 0;
    if (host_serial_flags.get(fd, &flags) != 0 || (flags & HOST_SERIAL_LOW_LATENCY))
        return;
    if (host_serial_flags.set(fd, flags | HOST_SERIAL_LOW_LATENCY) == 0) {
        state->changed = true;
        state->saved_flags = flags;
    }
}

void host_tty_low_latency_restore(int fd, HostLowLatency* state)
{
    if (!state->changed)
        return;
    state->changed = false;
    host_serial_flags.set(fd, state->saved_flags);
}

bool host_tty_exclusive_already_set(int fd)
{
    int exclusive = 0;
    return ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive;
}

void host_prepare_timer_precision()
{
    // The transmitter's pace is kept by short waits; the default timer slack
    // of 50 us would add most of a frame at 115 200 baud to each of them.
    prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
}

tcflag_t host_tty_mark_space_parity_flag()
{
    return CMSPAR;
}
