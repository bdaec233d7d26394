// The program's waits on descriptors, on every POSIX host: select, since
// macOS's poll does not take devices (a terminal there reports POLLNVAL).
// Linux runs the same waits, so that its pseudo-terminal tests run what a
// Mac runs.
#pragma once
#include <cstdint>

// What a wait asks of a descriptor, and what it found. A descriptor whose
// device hung up or failed reads as readable: its read then tells.
constexpr unsigned char HOST_WAIT_READABLE = 1;
constexpr unsigned char HOST_WAIT_WRITABLE = 2;

struct HostWaitFd {
    int fd;
    unsigned char wanted; // HOST_WAIT_ flags; none: the record is left out
    unsigned char ready;  // set by the wait: those of wanted that came
};

// Waits until one of the count records is ready for what it wants, at most
// timeout_ns (0 or less: just looks), to the nanosecond. The number of
// records ready, or -1 with errno: EINTR, a signal arrived; EBADF, a
// descriptor is not open; EINVAL, a descriptor select cannot hold (at or
// beyond FD_SETSIZE), refused before any wait.
int host_wait_for_events(HostWaitFd* fds, int count, int64_t timeout_ns);

// Sleeps for ns. 0, or -1 with errno (EINTR: a signal cut it short).
int host_sleep(int64_t ns);

// Whether select can wait on fd at all.
bool host_wait_takes(int fd);
