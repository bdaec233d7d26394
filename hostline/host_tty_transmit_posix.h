// The writer of hostline/host_tty_transmit.h on a POSIX host: a thread, a mutex
// and a pipe to wake it, the same on every POSIX host, with no host timer
// and no signal. A thread as well as the program's own waits: while the
// program waits in the machine it writes the due bytes at its own wakes,
// but a console write may block (standard output a slow pipe or terminal)
// and the bytes must still go out on time. Writes never block (the
// descriptor is non-blocking), so a device call always waits for one in
// progress.
#pragma once
#include "hostline/host_tty_transmit.h"

// Takes fd's queue into use (empty), for COMn (1..4). 0, or the error of a
// writer thread that cannot be started.
int host_tx_open(int com, int fd);

// The program's thread, from the start of a wait to its end, writes the
// bytes that are due, and the writer thread sleeps. Each returns when the
// next write is due (host clock; INT64_MAX: nothing queued), after writing
// what is due by now. The end hands what is still queued to the writer.
int64_t host_tx_program_writes_begin();
int64_t host_tx_program_write_due();
void host_tx_program_writes_end();
