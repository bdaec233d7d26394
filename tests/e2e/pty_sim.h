// The built programs over a real pseudo-terminal: q7sim on its master side,
// dumputil on the slave as a COM port, each in a folder made for the test.
#pragma once
#include <string>
#include <vector>

#include "tests/support/process.h"

// Starts a built program in dir; stdin_fd (when >= 0) becomes its standard
// input, /dev/null otherwise.
Process start_in(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                 const std::vector<std::string>& env = {}, int stdin_fd = -1);

struct Sim {
    Process process;
    std::string line; // the slave's path, for DUMPUTIL_COMn
};

// q7sim with the options given and --save RECEIVED.BIN in dir; waits for the
// line's path.
Sim start_sim(const std::string& dir, std::vector<std::string> options);

// Waits until the process's standard output holds text (false on time-out).
bool wait_for_output(const Process& process, const std::string& text, int timeout_ms);

std::string read_text_file(const std::string& path);
