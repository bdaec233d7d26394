// The wire trace: with DUMPUTIL_TRACE=FILE, every byte the program puts on
// a line and every byte it takes from one, one line each, and a note for
// every open, close, speed and modem line change, in the format of
// q7sim --trace (sim/README.md), seen from the host's end:
//
//        0.000 # COM1 opened
//        0.016 # COM1 in use, raw
//        0.017 # COM1 DTR on RTS on
//        0.029 # COM1 38400 baud 8N1
//        0.073 host>inst F0 @38400
//        0.333 host>inst 7E @38400
//       11.402 inst>host F0 @38400
//       11.405 inst>host 7E @38400 unread
//      405.366 # COM1 closed
//
// Times are milliseconds on the machine's clock since the first open of
// the run. A sent byte's is when its start bit goes on the wire as the
// machine models it: while the program runs ahead of the wire, later than
// that of lines written after it. A received byte's is when the machine
// took it in, or dropped it: "unread" marks a byte that came in and was
// dropped before the machine took it (by a flush before a request, or at a
// close). Lines go into a fixed buffer that is written out when it fills
// and at the program's waits, closes and end, never per byte, and never
// with a wait for room: the trace takes no time on the wire. A pipe or a
// terminal whose reader falls behind keeps what its buffer holds and
// loses the lines that find no room there, said in one line at the end;
// a file on a disk gets every line. A file that cannot be written is
// reported once and the run goes on without it.
//
// The trace never harms the file to be loaded, nor the line. Before its
// file is opened: a trace whose last path element, upper-cased, is the
// last element of the file to load's name (as the FILENAME line shows it),
// or that is that file by another name, could be that file or stand in
// its place (a case twin, found first), and a trace on the device of a
// COM port would put its text on the line; each is refused with one line
// on the error output, and nothing is opened, created or written. The
// file to load is not always named in advance (the machine's test mode),
// and the disk may change meanwhile: a trace on a file on a disk is also
// emptied and written only once the file service has named the file it
// loads (and it is another), has said that none comes, or a port has
// closed (the file to be loaded opens right after the port's first
// opening); until then its lines wait in the buffer.
#pragma once
#include <cstddef>
#include <cstdint>

// The file the load is to open, named before the machine starts: name as
// the FILENAME line shows it, host_path where the host finds it now
// (nullptr: nowhere). A trace that could be that file is refused; one
// already open is closed unwritten, but a file its open created stays.
void wire_trace_file_to_load(const char* name, const char* host_path);

// At the machine's start: a trace of an earlier start is ended
// (wire_trace_finish), then DUMPUTIL_TRACE is read and its file created
// unless it is refused. write_error prints one line on the error output.
void wire_trace_start(void (*write_error)(const char* text, size_t size));
bool wire_trace_on();

// The file to be loaded, by what tells it apart on the host (device and
// inode, or volume and file index). When it is the trace's own file the
// trace is off, with one line on the error output.
void wire_trace_loaded_file(uint64_t volume, uint64_t index);
// No file is being loaded any more.
void wire_trace_no_loaded_file();

void wire_trace_sent(int64_t start_ns, uint8_t byte, uint32_t baud);
// unread: dropped before the machine took it in.
void wire_trace_received(int64_t ns, uint8_t byte, uint32_t baud, bool unread);

enum WireEvent : uint8_t { WIRE_OPENED, WIRE_IN_USE, WIRE_GIVEN_BACK, WIRE_CLOSED };
void wire_trace_event(int64_t ns, int com, WireEvent event);
void wire_trace_line_settings(int64_t ns, int com, uint32_t baud, uint8_t line_control);
void wire_trace_modem_lines(int64_t ns, int com, bool dtr, bool rts);
// A device that cannot be opened or failed: "COM<n> <device>: <reason>".
void wire_trace_device_failure(int64_t ns, int com, const char* device, const char* reason);

// Writes out what the file takes of what the buffer holds.
void wire_trace_flush();
// At the run's end: the last flush, and one line on the error output when
// lines were left out.
void wire_trace_finish();
