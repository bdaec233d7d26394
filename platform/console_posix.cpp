#include "platform/host_console.h"

#include <cerrno>
#include <csignal>
#include <sys/select.h>
#include <unistd.h>

// select rather than poll: macOS's poll does not take terminals.
bool host_console_wait_room(int fd, int timeout_ms)
{
    fd_set writable;
    FD_ZERO(&writable);
    FD_SET(fd, &writable);
    struct timeval timeout = {timeout_ms / 1000, (timeout_ms % 1000) * 1000};
    int ready = select(fd + 1, nullptr, &writable, nullptr, &timeout);
    return ready > 0 || (ready < 0 && errno != EINTR);
}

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
