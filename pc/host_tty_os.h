// What the host backend needs of the host beyond POSIX. Each platform's
// host_tty_os_<platform>.cpp holds these; host_tty_posix.cpp uses them.
#pragma once
#include <cstdint>
#include <poll.h>
#include <termios.h>

// Waits until one of the devices in fds has one of the events asked for,
// at most timeout_ns (0 or less: just looks). The number of devices with
// events, or -1 with errno (EINTR: a signal arrived).
int host_wait_for_device_events(struct pollfd* fds, nfds_t count, int64_t timeout_ns);

// Sleeps for ns. 0, or -1 with errno (EINTR: a signal cut it short).
int host_sleep(int64_t ns);

// True when fd's exclusive-use flag is already set, by whoever holds the
// device besides us; false also where the host cannot tell.
bool host_tty_exclusive_already_set(int fd);

// Makes the process's timers as precise as the transmitter's pace needs.
void host_prepare_timer_precision();

// This host's cflag bit that, with PARENB, sticks the parity bit: to 1
// (mark) with PARODD, to 0 (space) without; 0 where the host has none.
tcflag_t host_tty_mark_space_parity_flag();
