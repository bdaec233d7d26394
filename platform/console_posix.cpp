#include "platform/host_console.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

ptrdiff_t host_console_write(int fd, const char* text, size_t size)
{
    ssize_t n = write(fd, text, size);
    if (n > 0)
        return n;
    if (n < 0 && errno == EINTR)
        return HOST_WRITE_INTERRUPTED;
    return HOST_WRITE_FAILED;
}

void host_console_ignore_broken_pipe()
{
    std::signal(SIGPIPE, SIG_IGN);
}
