#include "platform/host_exit.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "hostline/host_wait_posix.h"

namespace {

struct TerminationSignal {
    int number;
    const char* ending; // the words after "dumputil: ended" for it
};

// Every signal whose default action ends the process and that comes from
// outside it: from a user (kill, Ctrl+\), a timer, a limit, the power.
// Not SIGINT (the keyboard's break), SIGPIPE (ignored: the console's
// writes fail instead), SIGKILL (cannot be caught), nor the signals of the
// program's own faults (SIGSEGV and its kind), after which nothing can be
// trusted to run.
const TerminationSignal TERMINATION_SIGNALS[] = {
    {SIGTERM, " by SIGTERM"}, {SIGHUP, " by SIGHUP"},       {SIGQUIT, " by SIGQUIT"}, {SIGUSR1, " by SIGUSR1"},
    {SIGUSR2, " by SIGUSR2"}, {SIGALRM, " by SIGALRM"},     {SIGVTALRM, " by SIGVTALRM"},
    {SIGPROF, " by SIGPROF"}, {SIGXCPU, " by SIGXCPU"},     {SIGXFSZ, " by SIGXFSZ"},
#ifdef SIGPWR // Linux's; other systems have none
    {SIGPWR, " by SIGPWR"},
#endif
};

void on_termination_signal(int signal_number)
{
    for (const TerminationSignal& caught : TERMINATION_SIGNALS)
        if (caught.number == signal_number)
            exit_termination_requested = caught.ending;
}

} // namespace

void host_exit_catch_termination()
{
    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    sigemptyset(&action.sa_mask);
    // No SA_RESTART: a blocking wait must come back with EINTR so that the
    // program can end from wherever it is.
    action.sa_flags = 0;
    for (const TerminationSignal& caught : TERMINATION_SIGNALS)
        sigaction(caught.number, &action, nullptr);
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

// Linux and macOS keep the computer awake while the port is open
// (hostline/host_keep_awake.h).
void host_exit_keep_awake(bool) {}

void host_exit_write_error_bounded(const char* text, size_t size)
{
    HostWaitFd error_stream = {STDERR_FILENO, HOST_WAIT_WRITABLE, 0};
    if (host_wait_for_events(&error_stream, 1, 100'000'000) == 1 && (error_stream.ready & HOST_WAIT_WRITABLE)) {
        ssize_t written = write(STDERR_FILENO, text, size);
        (void)written;
    }
}

void host_exit_immediately(int code)
{
    _exit(code);
}
