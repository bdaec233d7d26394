// What the page gives the program in the browser: the functions its worker
// (web/worker.js) hands the module as "env" imports. The page owns the
// serial port (a port is offered to a page's click, not to a worker); the
// worker relays the port's bytes and the page's keys and holds the file
// the page was given. The console's text and the clocks come through
// WASI's own calls (fd_write, clock_time_get), which the worker provides too.
//
// Those marked "suspends" return a Promise on the page's side: the module
// waits in them (JavaScript Promise Integration) while the worker's events
// (bytes, keys) are taken in. No other import waits.
#pragma once
#include <cstddef>
#include <cstdint>

#define PAGE_IMPORT(name) __attribute__((import_module("env"), import_name(name)))

extern "C" {

// Whether the page has a port chosen: 1, else 0.
PAGE_IMPORT("port_chosen") int page_port_chosen();
// Suspends. Opens the page's port at baud with the frame given (5..8 data
// bits, 1 or 2 stop bits, parity 0 none, 1 odd, 2 even, 3 mark, 4 space),
// closing it first when open: what is still on its way is written out
// before. 0, or -1 with the reason in page_port_failure.
PAGE_IMPORT("port_open") int page_port_open(uint32_t baud, int data_bits, int stop_bits, int parity);
// Suspends. Closes the port once what is on its way is written out.
PAGE_IMPORT("port_close") void page_port_close();
// Hands size bytes to the port's writer in one write. 0, or -1 once the
// port is lost (its reason in page_port_failure).
PAGE_IMPORT("port_write") int page_port_write(const uint8_t* bytes, size_t size);
// Takes up to size of the bytes that have arrived: the count, or -1 once
// the port is lost and nothing is left.
PAGE_IMPORT("port_read") int page_port_read(uint8_t* bytes, size_t size);
// How many of the bytes that have arrived are not yet taken.
PAGE_IMPORT("port_held") int page_port_held();
// Sets the modem lines (SerialPort.setSignals); they take effect in order
// with the writes.
PAGE_IMPORT("port_signals") void page_port_signals(int dtr, int rts);
// Why the last open failed or the port was lost, as text with no line
// break, copied into text (cut to size, ended by a zero byte).
PAGE_IMPORT("port_failure") void page_port_failure(char* text, size_t size);
// The port as the page shows it ("usb:0403:6001", or a name of the page's
// own), copied as above.
PAGE_IMPORT("port_name") void page_port_name(char* text, size_t size);

// Whether the page asked for the wire trace: 1, else 0.
PAGE_IMPORT("trace_wanted") int page_trace_wanted();
// Hands the page size bytes of the trace's text, whole lines; the page
// keeps them for the user to save.
PAGE_IMPORT("trace_write") void page_trace_write(const char* text, size_t size);

// Suspends. Waits at most ms milliseconds; returns earlier once bytes or a
// key came.
PAGE_IMPORT("wait") void page_wait(double ms);

// The next key the page gave (its buttons and keys: 'y', 'n', and 3 for
// Stop, which is Ctrl+C), or -1 when none waits.
PAGE_IMPORT("key") int page_key();

// The size of the page's file when name is its name (letter case aside),
// else -1.
PAGE_IMPORT("file_size") double page_file_size(const char* name, size_t length);
// Copies up to size bytes of the page's file from offset: the count.
PAGE_IMPORT("file_read") int page_file_read(double offset, void* buffer, size_t size);
}
