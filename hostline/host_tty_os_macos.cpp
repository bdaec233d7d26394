// The host backend's calls as macOS has them (the waits are POSIX's).
#include <climits>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hostline/host_tty_os_posix.h"
#include "hostline/macos_tty_name.h"

namespace {

// Apple's IOSerialKeys: how long, in microseconds, the driver may hold
// received bytes before it hands them over. Set only: it cannot be read.
const unsigned long IOSSDATALAT = _IOW('T', 0, unsigned long);

} // namespace

// macOS has TIOCEXCL but no TIOCGEXCL to read it back: the flock taken
// before it is what shows another holder.
bool host_tty_exclusive_already_set(int)
{
    return false;
}

// macOS has no process-wide timer slack to lower; how late a wait may
// wake follows the thread's quality of service, which a program run from
// a terminal has at its default.
void host_prepare_timer_precision() {}

// No mark or space parity in macOS's termios: such a frame is refused.
tcflag_t host_tty_mark_space_parity_flag()
{
    return 0;
}

bool host_tty_is_pseudo_terminal(int fd)
{
    char name[PATH_MAX];
    return ttyname_r(fd, name, sizeof name) == 0 && is_macos_pty_slave_name(name);
}

void host_tty_low_latency_on(int fd, HostLowLatency* state)
{
    // What the latency was cannot be read back, so it is not restored.
    state->changed = false;
    unsigned long least_us = 1;
    ioctl(fd, IOSSDATALAT, &least_us); // a pseudo-terminal refuses it: used as it is
}

void host_tty_low_latency_restore(int, HostLowLatency*) {}
