// Runs a piece of the program in a child process of its own, so that exits
// from inside the program (and the exit routine) behave as they do for
// real; standard output and error are captured. A POSIX host forks; on
// Windows the child is the test program started again, which runs the same
// test up to the same call and there runs body (child_win32.cpp).
#pragma once
#include <cstddef>
#include <functional>
#include <string>

struct ChildResult {
    int exit_code = -1;   // -1 when the child did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output
    std::string err;      // standard error
};

// body's result becomes the child's exit code (through exit(), so the exit
// routine runs). Standard input is the null device. Fails the test when the
// child runs longer than timeout_s. Lines come back ending in \n, also from
// a host whose console ends them with CR LF.
ChildResult run_in_child(const std::function<int()>& body, int timeout_s = 60);

// Memory, zeroed, that the test shares with the children it runs after
// this call: what a child writes there the test reads once it has ended.
void* child_shared_memory(size_t size);
void child_shared_memory_release(void* memory, size_t size);

// Inside a child: standard input becomes a pipe that holds input; the
// input ends after it unless keep_open.
void child_stdin_from_pipe(const std::string& input, bool keep_open = false);
