// Bytes on their way to the host devices on a POSIX host, each with the
// time its start bit is due on the wire. The machine runs ahead of the
// wire; here each byte waits until its time has come and is then written,
// with every other byte that is due, in one non-blocking write: never
// before its time, and in batches, so that a load costs few wake-ups.
//
// One writer thread writes every line's bytes at the times
// pc/host_tx_release.h gives, the rule the Windows writer follows too. A
// thread rather than the program's own waits: a console write may block
// (standard output a slow pipe or terminal), and the bytes must still go
// out on time meanwhile. The program's thread only queues bytes and reads.
// The same path serves every POSIX host: a thread, a mutex and a
// condition variable, no host timer and no signal.
#pragma once
#include <cstddef>
#include <cstdint>

// Takes fd's queue into use (empty), for COMn (1..4). 0, or the error of a
// writer thread that cannot be started.
int host_tx_open(int com, int fd);
// Forgets COMn's queue and descriptor once a write in progress has ended;
// bytes still queued are dropped.
void host_tx_close(int com);
// Queues a byte due at start_ns (host clock) that takes frame_ns on the
// wire. false when the queue is full: the device has not taken a whole
// queue's worth in its time.
bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns);
// From now on every queued byte is written as soon as it is due: the line
// is being closed.
void host_tx_flush(int com);
// The error of a write that failed (0: none). The line then writes
// nothing more until it is opened again.
int host_tx_error(int com);
size_t host_tx_queued(int com);
// Host clock at the last write that the device took (0: none yet).
int64_t host_tx_last_write_ns(int com);

// A call of the program's thread on COMn's device, between two of the
// writer's writes: between begin and end no write starts. Before the write
// that takes a queue's last byte the writer drops what the device holds
// (it came while bytes were still on their way and answers nothing); a
// read inside a call therefore sees either all of the queue still waiting
// or the last byte written.
void host_tx_begin_device_call();
void host_tx_end_device_call();
// Inside a device call: bytes of COMn still wait in the queue.
bool host_tx_queued_in_call(int com);
