// The span of a load in q7sim's trace (--trace): from the first byte of the
// first data block the host sent to the first byte of the status reply to
// packet 0, the last data block.
#pragma once
#include <string>

struct TraceSpan {
    bool found = false;      // both ends are in the trace
    double first_block_ms = 0;
    double last_reply_ms = 0; // the reply's F0, as q7sim wrote it
    int blocks = 0;           // data blocks the host sent
};

// Reads the trace at path; found stays false when either end is missing.
TraceSpan read_trace_span(const std::string& path);
