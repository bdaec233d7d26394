// Bytes on their way to the host devices on Windows, each with the time
// its start bit is due on the wire. The machine runs ahead of the wire;
// here each byte waits until its time has come and is then written, with
// every other byte that is due, in one WriteFile: never before its time,
// and in batches, so that a load costs few wake-ups.
//
// One writer thread writes every line's bytes, woken by its own waitable
// timer at the times pc/host_tx_release.h gives, whatever the program is
// doing meanwhile (a console write that blocks). The program's thread only
// queues bytes and looks at the devices. A device opened for synchronous
// I/O serves one call at a time, and a write to a UART's driver lasts until
// its bytes are nearly on the wire: the program's own calls on a device are
// therefore made between two writes, never behind one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <windows.h>

// Takes COMn's queue into use (empty) for its device. 0, or the error of a
// writer thread that cannot be started.
DWORD host_tx_open(int com, HANDLE device);
// Forgets COMn's queue and device, after a write in progress has ended;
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
DWORD host_tx_error(int com);
// Nothing queued and no write in progress.
bool host_tx_idle(int com);
// When the bytes written so far will have left the wire, by their own
// line time from when each write began (0: nothing written).
int64_t host_tx_wire_end_ns(int com);
// Host clock at the end of the last write that the device took (0: none yet).
int64_t host_tx_last_write_ns(int com);

// A call of the program's thread on COMn's device: between begin and end
// no write to it starts. With wait, begin waits for a write in progress to
// end (bounded by the device's write time-out); without, it returns false
// while one is in progress, and end must not be called.
bool host_tx_begin_device_call(int com, bool wait);
void host_tx_end_device_call();
// Between begin and end of a device call: bytes still wait in the queue.
bool host_tx_queued_in_call(int com);
