#include "platform/host_keyboard.h"

#include <cerrno>
#include <csignal>
#include <termios.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"

namespace {

struct termios saved_terminal;
struct termios raw_terminal;
bool raw_mode_set;

// The settings were put back for a stop: raw mode comes back once the
// program runs again in the terminal's foreground, at SIGCONT or, when it
// went on in the background first (a shell's fg sends no SIGCONT then),
// at the next look at the keyboard.
volatile sig_atomic_t terminal_given_back;

void on_interrupt_signal(int)
{
    kbd_interrupt_requested = true;
}

// Whose standard input's terminal is: HOST_INPUT_RAW when it is the
// program's to set, its own and the program in its foreground. A process
// group in the background that sets or reads its terminal is stopped
// (SIGTTOU, SIGTTIN), and the terminal is not its to set: the foreground's
// program (the shell) set it for itself. tcgetpgrp fails on a terminal that
// is not the controlling terminal of the program's session (under setsid,
// the shell's; one hung up): that one is never the program's.
int terminal_standing()
{
    pid_t foreground = tcgetpgrp(0);
    if (foreground < 0)
        return HOST_INPUT_NOT_OWN;
    return foreground == getpgrp() ? HOST_INPUT_RAW : HOST_INPUT_BACKGROUND;
}

bool terminal_in_foreground()
{
    return terminal_standing() == HOST_INPUT_RAW;
}

constexpr int KEY_READABLE = 0;

// Whether a key may be read from the terminal that the program set raw:
// in its foreground, yes; outside it the key waits for fg (HOST_KEY_NONE),
// since the read would stop the program; a terminal that is no longer the
// program's (hung up, its session gone) gives no more keys
// (HOST_KEY_ENDED).
int raw_key_state()
{
    switch (terminal_standing()) {
    case HOST_INPUT_RAW:
        return KEY_READABLE;
    case HOST_INPUT_BACKGROUND:
        return HOST_KEY_NONE;
    default:
        return HOST_KEY_ENDED;
    }
}

void take_terminal_again()
{
    if (terminal_given_back && terminal_in_foreground()) {
        tcsetattr(0, TCSANOW, &raw_terminal);
        terminal_given_back = 0;
    }
}

sigset_t stop_and_continue_signals()
{
    sigset_t both;
    sigemptyset(&both);
    sigaddset(&both, SIGTSTP);
    sigaddset(&both, SIGCONT);
    return both;
}

// From the program's own line, with the stop and continue handlers held
// off, so that neither sets the terminal in between.
void take_terminal_again_if_given_back()
{
    if (!terminal_given_back)
        return;
    sigset_t both = stop_and_continue_signals(), before;
    sigprocmask(SIG_BLOCK, &both, &before);
    take_terminal_again();
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

void catch_stop_and_continue(void (*on_stop)(int), void (*on_continue)(int))
{
    struct sigaction action {};
    // Neither handler runs inside the other.
    action.sa_mask = stop_and_continue_signals();
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_stop;
    sigaction(SIGTSTP, &action, nullptr);
    action.sa_handler = on_continue;
    sigaction(SIGCONT, &action, nullptr);
}

void on_continue_signal(int)
{
    int saved_errno = errno;
    take_terminal_again();
    errno = saved_errno;
}

// Ctrl+Z where the terminal still sends it, or kill -TSTP: the user gets
// the terminal as it was while the program stands still. The stop is the
// signal's own, so that a shell sees a stopped job and a process group
// that no shell controls is not stopped at all; then raw mode again, and
// the program goes on where it was.
void on_stop_signal(int)
{
    int saved_errno = errno;
    if (terminal_in_foreground())
        tcsetattr(0, TCSANOW, &saved_terminal);
    terminal_given_back = 1;
    struct sigaction stop {};
    stop.sa_handler = SIG_DFL;
    sigemptyset(&stop.sa_mask);
    sigaction(SIGTSTP, &stop, nullptr);
    sigset_t stop_only;
    sigemptyset(&stop_only);
    sigaddset(&stop_only, SIGTSTP);
    raise(SIGTSTP);
    sigprocmask(SIG_UNBLOCK, &stop_only, nullptr); // the program stops here
    sigprocmask(SIG_BLOCK, &stop_only, nullptr);
    catch_stop_and_continue(on_stop_signal, on_continue_signal);
    take_terminal_again();
    errno = saved_errno;
}

// The byte of standard input, which the wait found readable. Looked at
// first where the program set the terminal raw: a SIGSTOP and bg leave it
// outside the foreground without a stop handler's notice.
int read_ready_byte()
{
    int state = raw_mode_set ? raw_key_state() : KEY_READABLE;
    if (state != KEY_READABLE)
        return state;
    unsigned char byte;
    ssize_t n = read(0, &byte, 1);
    if (n == 1)
        return byte;
    if (n == 0 || (errno != EINTR && errno != EAGAIN))
        return HOST_KEY_ENDED;
    return HOST_KEY_NONE;
}

// Waits at most timeout_ns for standard input, then takes its byte. A
// standard input that is closed (EBADF) or that select cannot hold has
// ended.
int wait_and_read(int64_t timeout_ns)
{
    HostWaitFd input = {0, HOST_WAIT_READABLE, 0};
    int ready = host_wait_for_events(&input, 1, timeout_ns);
    if (ready < 0 && errno != EINTR)
        return HOST_KEY_ENDED;
    if (ready <= 0)
        return HOST_KEY_NONE;
    return read_ready_byte();
}

} // namespace

void host_keyboard_catch_interrupt()
{
    struct sigaction action {};
    action.sa_handler = on_interrupt_signal;
    sigemptyset(&action.sa_mask);
    // The console's writes go on after a SIGINT; a wait for a key still
    // comes back early (select is never restarted) and sees the flag.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
}

// Output processing stays as it was, since standard output usually shares
// the terminal.
int host_keyboard_make_raw()
{
    if (!isatty(0))
        return HOST_INPUT_KEPT;
    int standing = terminal_standing();
    if (standing != HOST_INPUT_RAW)
        return standing;
    if (tcgetattr(0, &saved_terminal) != 0)
        return HOST_INPUT_KEPT;
    raw_terminal = saved_terminal;
    raw_terminal.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ISIG);
    raw_terminal.c_iflag &= ~static_cast<tcflag_t>(ICRNL | INLCR | IGNCR | IXON);
    raw_terminal.c_cc[VMIN] = 1;
    raw_terminal.c_cc[VTIME] = 0;
    if (tcsetattr(0, TCSANOW, &raw_terminal) != 0)
        return HOST_INPUT_KEPT;
    raw_mode_set = true;
    catch_stop_and_continue(on_stop_signal, on_continue_signal);
    return HOST_INPUT_RAW;
}

// The stop and continue handlers go first, so that none of them sets raw
// mode again once the settings are back. Outside the foreground the
// terminal is left as it is: a stop gave it back, and the shell set it for
// itself since (after Ctrl+Z and bg the job ends in the background; a set
// from there would stop it again, SIGTTOU, its end unseen until fg).
void host_keyboard_restore()
{
    sigset_t both = stop_and_continue_signals(), before;
    sigprocmask(SIG_BLOCK, &both, &before);
    catch_stop_and_continue(SIG_DFL, SIG_DFL);
    terminal_given_back = 0;
    if (raw_mode_set && terminal_in_foreground())
        tcsetattr(0, TCSANOW, &saved_terminal);
    raw_mode_set = false;
    sigprocmask(SIG_SETMASK, &before, nullptr);
}

// While the terminal is given back and the program runs outside its
// foreground (after bg) no key is looked for: the keys are the shell's.
int host_keyboard_take_waiting_byte()
{
    take_terminal_again_if_given_back();
    if (terminal_given_back)
        return HOST_KEY_NONE;
    return wait_and_read(0);
}

// A prompt that waits outside the foreground waits for it: the key comes
// once fg has given the terminal back to the program.
int host_keyboard_wait_byte(int timeout_ms)
{
    take_terminal_again_if_given_back();
    int64_t timeout_ns = timeout_ms * 1'000'000LL;
    int state = raw_mode_set ? raw_key_state() : KEY_READABLE;
    if (state == HOST_KEY_NONE)
        host_sleep(timeout_ns);
    if (state != KEY_READABLE)
        return state;
    return wait_and_read(timeout_ns);
}
