// q7sim's command line, shared by the executable and by SimPeer, so that an
// in-process instrument is configured with the same words as the real one.
#pragma once
#include <string>
#include <vector>

#include "sim/instrument.h"

struct SimOptions {
    InstrumentConfig instrument;
    std::string device;        // empty: a new pseudo-terminal
    std::string listen;        // "A.B.C.D:PORT": a socket line instead
    bool line_time = false;    // a pseudo-terminal's bytes held to a wire's pace
    uint32_t host_rate = 115200; // with a device: what rate value 0x00 selects
    bool strict_rate = false;
    std::string link_file;
    std::string save_file;
    std::string report_file;
    std::string trace_file;
    bool repeat = false;
    bool expect_scenario = false;
    int grace_ms = 1000;       // a host close lasting this long ends the session
    bool help = false;
    bool version = false;
};

// Parses words such as {"--rate", "57600", "--packet-status=3=2"}. Returns
// 0, or 1 with a one-line reason in error. The instrument's rate value 0x00
// is settled here: follow the host, the host rate (device) or 38 400 (strict).
int sim_parse_options(const std::vector<std::string>& words, SimOptions* options, std::string* error);

// The usage text that --help prints.
const char* sim_usage();
