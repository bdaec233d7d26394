#include "platform/host_exit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

namespace {

void on_termination_signal(int signal_number)
{
    exit_termination_requested =
        signal_number == SIGHUP ? TerminationSignal::hangup : TerminationSignal::terminate;
}

void catch_signal(int signal_number)
{
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait must come back with EINTR so that the
    // program can end from wherever it is.
    action.sa_flags = 0;
    sigaction(signal_number, &action, nullptr);
}

} // namespace

void host_exit_catch_termination()
{
    catch_signal(SIGTERM);
    catch_signal(SIGHUP);
}

// A closed standard stream would be the number the next open takes: the
// serial device would then get the console's text.
void host_exit_hold_standard_streams()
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

void host_exit_at_process_end(void (*hook)())
{
    std::atexit(hook);
}

void host_exit_write_error_bounded(const char* text, size_t size)
{
    struct pollfd p = {STDERR_FILENO, POLLOUT, 0};
    if (poll(&p, 1, 100) == 1 && (p.revents & POLLOUT)) {
        ssize_t written = write(STDERR_FILENO, text, size);
        (void)written;
    }
}

void host_exit_immediately(int code)
{
    _exit(code);
}
