// Bytes on their way to the host devices, each with the time its start
// bit is due on the wire: what every host's writer offers its backend. The
// machine runs ahead of the wire; a byte waits in its line's queue until
// the release rule (hostline/host_tx_release.h) lets its write go, and goes with
// every other byte that is due: never before its time, and in batches, so
// that a load costs few wake-ups. One writer thread per process writes
// every line's bytes, whatever the program's thread is doing meanwhile (a
// console write that blocks); a host may let the program's own waits write
// them too, with the writer asleep meanwhile. Opening a line takes the host's device and
// is declared in host_tty_transmit_<platform>.h.
#pragma once
#include <cstddef>
#include <cstdint>

// Forgets COMn's queue and device once a write in progress has ended;
// bytes still queued are dropped.
void host_tx_close(int com);
// Queues a byte due at start_ns (host clock) that takes frame_ns on the
// wire. false when the queue is full: the device has not taken a whole
// queue's worth in its time.
bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns);
// From now on every queued byte is written as soon as it is due: the line
// is being closed.
void host_tx_flush(int com);
// The program waits until the line has sent what it was given: the bytes
// queued are a whole message, written with the last of them once it is due.
void host_tx_message_ends(int com);
// The host's error code of a write that failed (0: none). The line then
// writes nothing more until it is opened again.
int host_tx_error(int com);
// Nothing queued and no write in progress.
bool host_tx_idle(int com);
// Host clock at the end of the last write that the device took (0: none yet).
int64_t host_tx_last_write_ns(int com);

// A call of the program's thread on COMn's device, between two of the
// writer's writes: between begin and end no write starts. Before the write
// that takes a queue's last byte the writer counts what the device holds
// (it came while bytes were still on their way and answers nothing); a
// read inside a call therefore finds either the queue still waiting, or
// its last byte written and the bytes that came before it counted. With
// wait, begin waits for a write in progress to end; without, it returns
// false while one is in progress, and end must not be called.
bool host_tx_begin_device_call(int com, bool wait);
void host_tx_end_device_call();
// Inside a device call: bytes of COMn still wait in the queue.
bool host_tx_queued_in_call(int com);
// Inside a device call, after a read of count bytes from COMn's device:
// how many of them, from the first, the device held before the queue's
// last write (they answer nothing, and are dropped unread).
size_t host_tx_unheard_in_call(int com, size_t count);
