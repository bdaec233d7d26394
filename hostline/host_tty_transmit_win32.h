// The writer of hostline/host_tty_transmit.h on Windows: one thread, woken by
// its own waitable timer at the times the release rule gives. A device
// opened for synchronous I/O serves one call at a time, and a write to a
// UART's driver lasts until its bytes are nearly on the wire: the
// program's own calls on a device are therefore made between two writes,
// never behind one.
#pragma once
#include <cstdint>
#include <windows.h>

#include "hostline/host_tty_transmit.h"

// Takes COMn's queue into use (empty) for its device. 0, or the error of a
// writer thread that cannot be started.
DWORD host_tx_open(int com, HANDLE device);
// When the bytes written so far will have left the wire, by their own
// line time from when each write began (0: nothing written).
int64_t host_tx_wire_end_ns(int com);
