// The process's end in the browser: WASI's exit, which the worker hands to
// the page as the program's exit code. A page that is closed ends the
// worker with it: there is no request to end to catch.
#include "platform/host_exit.h"

#include <cstdlib>
#include <unistd.h>

void host_exit_catch_termination() {}

// The worker's standard streams are never closed.
void host_exit_hold_standard_streams() {}

void host_exit_at_process_end(void (*hook)())
{
    std::atexit(hook);
}

// The page takes every write at once.
void host_exit_write_error_bounded(const char* text, size_t size)
{
    ssize_t written = write(STDERR_FILENO, text, size);
    (void)written;
}

void host_exit_immediately(int code)
{
    _Exit(code);
}

// The page holds a screen wake lock while a load runs.
void host_exit_keep_awake(bool) {}
