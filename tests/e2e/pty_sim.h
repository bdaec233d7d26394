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

// The standard streams of a program started with start_with.
struct ChildStreams {
    int stdin_fd = -1;         // becomes standard input; -1: /dev/null
    bool close_stdin = false;  // or standard input is closed
    int stdout_fd = -1;        // becomes standard output; -1: captured in out_fd
    bool close_stdout = false; // or standard output is closed
    // stdin_fd, a terminal, is the program's own: the controlling terminal
    // of a new session whose leader runs the program as a shell runs a
    // job, in a process group of its own in the terminal's foreground. The
    // leader waits for it and ends as it ended: Process.pid is the
    // program, Process.leader the child to wait for.
    bool own_terminal = false;
};

// As start_in, with the standard streams given. Standard error is always
// captured; standard output only when it is neither given nor closed (out_fd
// is -1 otherwise).
Process start_with(const std::string& dir, const std::string& name, const std::vector<std::string>& args,
                   const std::vector<std::string>& env, const ChildStreams& streams);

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
