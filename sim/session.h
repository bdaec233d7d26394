// One session of q7sim on a real line: from the host's first open to its
// close for good (no reopen within the grace period), or until stopped.
#pragma once
#include <csignal>
#include <cstdint>

#include "sim/instrument.h"
#include "sim/link.h"
#include "sim/report.h"
#include "sim/sim_options.h"

struct SessionEnd {
    bool stopped = false;     // *stop was set
    bool vanished = false;    // the instrument closed the line itself
    bool line_failed = false;
    int64_t end_us = 0;
};

// Microseconds on a monotonic clock, from the first call.
int64_t session_now_us();

// Runs the instrument on link until the session ends.
SessionEnd session_run(SimLink& link, const SimOptions& options, Instrument& in, Trace& trace,
                       const volatile sig_atomic_t* stop);
