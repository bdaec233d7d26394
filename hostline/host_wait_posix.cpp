#include "hostline/host_wait_posix.h"

#include <cerrno>
#include <sys/select.h>
#include <time.h>

namespace {

struct timespec timespec_of(int64_t ns)
{
    if (ns < 0)
        ns = 0;
    return {static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
}

} // namespace

bool host_wait_takes(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

// pselect, unlike select, takes a timespec: the transmitter's pace is kept
// by waits shorter than a millisecond. No signal mask: a signal cuts the
// wait short with EINTR, as every caller expects.
int host_wait_for_events(HostWaitFd* fds, int count, int64_t timeout_ns)
{
    fd_set readable;
    fd_set writable;
    FD_ZERO(&readable);
    FD_ZERO(&writable);
    int highest = -1;
    for (int i = 0; i < count; ++i) {
        HostWaitFd& record = fds[i];
        record.ready = 0;
        if (!record.wanted)
            continue;
        if (!host_wait_takes(record.fd)) {
            errno = record.fd < 0 ? EBADF : EINVAL;
            return -1;
        }
        if (record.wanted & HOST_WAIT_READABLE)
            FD_SET(record.fd, &readable);
        if (record.wanted & HOST_WAIT_WRITABLE)
            FD_SET(record.fd, &writable);
        if (record.fd > highest)
            highest = record.fd;
    }
    struct timespec timeout = timespec_of(timeout_ns);
    int found = pselect(highest + 1, &readable, &writable, nullptr, &timeout, nullptr);
    if (found <= 0)
        return found;
    int ready = 0;
    for (int i = 0; i < count; ++i) {
        HostWaitFd& record = fds[i];
        if (!record.wanted)
            continue;
        if ((record.wanted & HOST_WAIT_READABLE) && FD_ISSET(record.fd, &readable))
            record.ready |= HOST_WAIT_READABLE;
        if ((record.wanted & HOST_WAIT_WRITABLE) && FD_ISSET(record.fd, &writable))
            record.ready |= HOST_WAIT_WRITABLE;
        if (record.ready)
            ++ready;
    }
    return ready;
}

int host_sleep(int64_t ns)
{
    struct timespec delay = timespec_of(ns);
    return nanosleep(&delay, nullptr);
}
