// Bytes on their way to the host devices, each with the time its start bit
// is due on the wire. The machine runs ahead of the wire; here each byte
// waits until its time has come and is then written, with every other byte
// that is due, in one non-blocking write: never before its time, and in
// batches of many bytes, so that a load costs few wake-ups.
//
// The program's own waits write the bytes (host_tx_write_due at every
// look at the devices, woken by host_tx_next_write_ns). While the program
// is elsewhere for longer (a console write that blocks), a one-shot timer
// of the host, armed a little past the next write's time, writes them from
// its signal handler; in a load that keeps waking on time it never fires.
#pragma once
#include <cstddef>
#include <cstdint>

// Takes fd's queue into use (empty), for COMn (1..4).
void host_tx_open(int com, int fd);
// Forgets COMn's queue and descriptor; bytes still queued are dropped.
void host_tx_close(int com);
// Queues a byte due at start_ns (host clock) that takes frame_ns on the
// wire. false when the queue is full: the device has not taken a whole
// queue's worth in its time.
bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns);
// Writes what is due by now_ns. 0, or the error of a failed write (also
// one that failed in the timer's handler since the last call).
int host_tx_write_due(int com, int64_t now_ns);
size_t host_tx_queued(int com);
// A write at now_ns would take every queued byte (false when none waits).
bool host_tx_all_due(int com, int64_t now_ns);
// When the next write is due: the oldest byte's time plus a batch, or the
// newest byte's time if that comes first. INT64_MAX when nothing waits.
int64_t host_tx_next_write_ns(int com);
// The device took less than it was given at the last write: it must be
// watched for room before anything more can go.
bool host_tx_blocked(int com);
// Host clock at the last write that the device took (0: none yet).
int64_t host_tx_last_write_ns(int com);
