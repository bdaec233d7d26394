// Real loads for the benchmark: dumputil against q7sim over
// pseudo-terminals, one or several at once, each checked and measured.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "fileinfo/load_floor.h"

// The instrument's fixed processing time before each status reply.
constexpr int BENCH_ACK_MS = 5;

struct LoadSetup {
    uint32_t baud = 115200;
    int rate_switch = 4;   // /B1../B4
    int wait_ms = 0;       // /W1../W9, 0 for none
    int loads = 1;         // at once, on COM1, COM2, ...
    long length = 524287;  // the file's length in bytes
    bool trace = true;     // q7sim writes its trace, for the measured span
};

struct MeasuredLoad {
    int com = 1;
    bool ok = false;
    std::string failure;       // why not ok
    bool span_found = false;
    double measured_s = 0;     // from q7sim's trace
    int group_wait_ms = 0;      // the wait as dumputil printed it ("WAIT=3[ms]")
    std::vector<int> pauses_ms; // as dumputil printed them (/W)
    LoadFloor floor;            // of this load's span, with its printed waits
    double dumputil_wall_s = 0;
    double dumputil_cpu_s = 0;
    long dumputil_rss_kib = 0;
    double sim_wall_s = 0;
    double sim_cpu_s = 0;
};

struct MeasuredRun {
    std::vector<MeasuredLoad> loads;
    double wall_s = 0; // from the first start to the last exit
    double cpu_s = 0;  // of every process started
};

// Runs the loads in new folders under work_dir (left there for the caller
// to keep or remove), with the programs of bin_dir.
MeasuredRun run_loads(const LoadSetup& setup, const std::string& bin_dir, const std::string& work_dir);
