#include "platform/exit.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "pc/machine.h"
#include "platform/termination.h"

namespace {

void (*exit_routine)();
bool routine_done;
bool handler_installed;
bool exiting;
volatile sig_atomic_t termination_requested; // the signal's number, 0: none
bool load_unfinished;
bool termination_reported;

void on_process_exit()
{
    exiting = true;
    if (exit_routine != nullptr && !routine_done) {
        routine_done = true;
        exit_routine();
    }
    machine_shutdown();
    kbd_restore_terminal();
}

void on_termination_signal(int signal_number)
{
    termination_requested = signal_number;
}

// One line on standard error, so that a user whose load was cut off knows
// that the instrument holds no complete image. Written once, directly: the
// console's own writes may be what the signal interrupted.
void report_termination()
{
    if (termination_reported)
        return;
    termination_reported = true;
    const char* name = termination_requested == SIGHUP ? "SIGHUP" : "SIGTERM";
    char line[96];
    int length = snprintf(line, sizeof line, "dumputil: ended by %s%s\n", name,
                          load_unfinished ? "; the load did not finish, load the file again." : ".");
    // A stream nobody reads must not hold the end: the line is written only
    // when there is room for it soon.
    struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
    if (length > 0 && poll(&p, 1, 100) == 1 && (p.revents & POLLOUT)) {
        ssize_t written = write(STDERR_FILENO, line, static_cast<size_t>(length));
        (void)written;
    }
}

void install_termination_handler(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait must come back with EINTR so that the
    // program can end from wherever it is.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

// A standard stream that was closed at start would be the number the next
// open takes: the serial device would then get the console's text. Each
// closed one is held by /dev/null instead.
void hold_standard_streams()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        int held = open("/dev/null", O_RDWR);
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            close(held);
        }
    }
}

} // namespace

void exit_check_termination()
{
    if (termination_requested && !exiting) {
        report_termination();
        exit_program(1);
    }
}

void exit_note_load_unfinished(bool unfinished)
{
    load_unfinished = unfinished;
}

void exit_register(void (*routine)())
{
    exit_routine = routine;
    if (handler_installed)
        return;
    handler_installed = true;
    hold_standard_streams();
    std::signal(SIGPIPE, SIG_IGN);
    std::atexit(on_process_exit);
    install_termination_handler(SIGTERM);
    install_termination_handler(SIGHUP);
    machine_set_entry_hook(exit_check_termination);
}

void exit_program(int code)
{
    // exit() from inside the exit handler itself would be undefined; the
    // handler's remaining steps are then skipped rather than run twice.
    if (exiting)
        _exit(code);
    std::exit(code);
}
