#include "hostline/wire_trace_pipe_posix.h"

#include <fcntl.h>
#include <sys/ioctl.h>

// Linux answers FIONREAD on either end of a pipe.
bool wire_trace_pipe_fill(int fd, size_t* waiting, size_t* capacity)
{
    int queued = 0;
    int size = fcntl(fd, F_GETPIPE_SZ);
    if (size <= 0 || ioctl(fd, FIONREAD, &queued) != 0 || queued < 0)
        return false;
    *waiting = static_cast<size_t>(queued);
    *capacity = static_cast<size_t>(size);
    return true;
}
