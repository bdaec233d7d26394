// The writer of hostline/host_tty_transmit.h on a POSIX host: a thread, a mutex
// and a pipe to wake it, the same on every POSIX host, with no host timer
// and no signal. A thread rather than the program's own waits: a console
// write may block (standard output a slow pipe or terminal) and the bytes
// must still go out on time. Its writes never block (the descriptor is
// non-blocking), so a device call always waits for one in progress.
#pragma once
#include "hostline/host_tty_transmit.h"

// Takes fd's queue into use (empty), for COMn (1..4). 0, or the error of a
// writer thread that cannot be started.
int host_tx_open(int com, int fd);
