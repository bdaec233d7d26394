// Runs a piece of a test in a process of its own, as tests/support/child.h
// does with fork on POSIX: the test program starts again with only the
// current test, which runs up to the same call; there the body runs with
// the standard streams below and its result ends the process (through
// std::exit, so the exit routine runs). The test must reach its calls the
// same way each time: it may not depend on an earlier child's result.
#pragma once
#include <functional>
#include <string>

struct ChildRun {
    int exit_code = -1;
    bool timed_out = false;
    std::string out; // standard output, a pipe
    std::string err; // standard error, a pipe
};

// Standard input is NUL. Fails the test when the child runs longer than
// timeout_ms (it is then ended).
ChildRun run_in_child_process(const std::function<int()>& body, int timeout_ms = 20000);
