#include "platform/host_keyboard.h"

#include <cerrno>
#include <csignal>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

struct termios saved_terminal;

void on_interrupt_signal(int)
{
    kbd_interrupt_requested = true;
}

// The byte of standard input that poll reported ready (p).
int read_ready_byte(const struct pollfd& p)
{
    if (p.revents & POLLNVAL)
        return HOST_KEY_ENDED;
    unsigned char byte;
    ssize_t n = read(0, &byte, 1);
    if (n == 1)
        return byte;
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        return HOST_KEY_ENDED;
    return HOST_KEY_NONE;
}

} // namespace

void host_keyboard_catch_interrupt()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    // The console's writes go on after a SIGINT; a wait for a key still
    // comes back early (poll is never restarted) and sees the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

// Output processing stays as it was, since standard output usually shares
// the terminal.
bool host_keyboard_make_raw()
{
    if (!isatty(0) || tcgetattr(0, &saved_terminal) != 0)
        return false;
    struct termios raw = saved_terminal;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    return tcsetattr(0, TCSANOW, &raw) == 0;
}

void host_keyboard_restore()
{
    tcsetattr(0, TCSANOW, &saved_terminal);
}

int host_keyboard_take_waiting_byte()
{
    struct pollfd p = {0, POLLIN, 0};
    if (poll(&p, 1, 0) <= 0)
        return HOST_KEY_NONE;
    return read_ready_byte(p);
}

int host_keyboard_wait_byte(int timeout_ms)
{
    struct pollfd p = {0, POLLIN, 0};
    int ready = poll(&p, 1, timeout_ms);
    if (ready < 0 && errno != EINTR)
        return HOST_KEY_ENDED;
    if (ready <= 0)
        return HOST_KEY_NONE;
    return read_ready_byte(p);
}
