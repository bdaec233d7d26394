// The console in the browser: standard output and error are WASI's, whose
// writes the worker hands to the page's console element as they come. The
// page takes every write at once: there is never a full stream to wait on.
#include "platform/host_console.h"

#include <unistd.h>

bool host_console_wait_room(int, int)
{
    return true;
}

ptrdiff_t host_console_write(int fd, const char* text, size_t size)
{
    ssize_t n = write(fd, text, size);
    return n > 0 ? n : HOST_WRITE_FAILED;
}

// No pipe, no signal.
void host_console_ignore_broken_pipe() {}
