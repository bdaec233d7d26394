// What q7sim tells about a session: the received file, a JSON report, a
// byte-by-byte trace of the line and a short summary.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/instrument.h"

// Writes instrument_saved_image to path. 0, or 1 with the reason printed.
int report_save_image(const Instrument& in, const std::string& path);

// Writes the JSON report. 0, or 1 with the reason printed.
int report_write_json(const Instrument& in, const std::string& path, int64_t session_end_us);

// The human summary, a few lines.
void report_summary(const Instrument& in, int64_t session_end_us, FILE* out);

// One line per byte: time in ms, direction, byte, and for the host's bytes
// the speed they came at (and "unheard" when it was not the instrument's).
struct Trace {
    FILE* file = nullptr;
};
int trace_open(Trace& trace, const std::string& path);
void trace_byte(Trace& trace, int64_t t_us, bool from_host, uint8_t byte, uint32_t host_baud, bool heard);
void trace_note(Trace& trace, int64_t t_us, const char* text);
void trace_close(Trace& trace);
