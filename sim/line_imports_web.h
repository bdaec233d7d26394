// What the instrument's worker (web/instrument_worker.js) gives q7sim in
// the browser, as "env" imports: the rehearsal port's frames as the
// emulated port (web/emulated_port.js) sent them, and the way back to it.
// The arguments, the report text and the clock come through WASI's own
// calls, which the worker provides too.
#pragma once
#include <cstddef>
#include <cstdint>

#define LINE_IMPORT(name) __attribute__((import_module("env"), import_name(name)))

extern "C" {

// Suspends. Waits at most ms milliseconds; returns earlier once frames came.
LINE_IMPORT("line_wait") void line_wait(double ms);
// Takes up to size bytes of the frames that came, oldest first: the count.
LINE_IMPORT("line_take") int line_take(uint8_t* bytes, size_t size);
// Puts the instrument's bytes on the line to the port.
LINE_IMPORT("line_send") void line_send(const uint8_t* bytes, size_t size);
// The instrument closes its end: the port is lost, as an unplugged device.
LINE_IMPORT("line_hang_up") void line_hang_up();
}
