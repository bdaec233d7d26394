// The writer of hostline/host_tty_transmit.h in the browser. The program
// has one thread and the page's port takes a write without waiting: the
// due bytes are written by the program's own waits (host_tx_write_due),
// one write to the page for every batch the release rule lets go, never
// one per byte. When a byte has left is reckoned from the line time, as
// the page has no drain to ask.
#pragma once
#include <cstdint>

#include "hostline/host_tty_transmit.h"

// Takes COMn's queue into use (empty).
void host_tx_open(int com);
// Writes every line's bytes that are due by now; when the next write is due
// (host clock, INT64_MAX when nothing waits).
int64_t host_tx_write_due();
// When the bytes written so far will have left the wire (0: none written).
int64_t host_tx_wire_end_ns(int com);
