// Runs a piece of the program in a forked child, as its own process, so that
// exits from inside the program (and the exit routine) behave as they do for
// real; standard output and error are captured.
#pragma once
#include <functional>
#include <string>

struct ChildResult {
    int exit_code = -1;   // -1 when the child did not exit normally
    int signal = 0;       // the signal that ended it, if any
    std::string out;      // standard output
    std::string err;      // standard error
};

// body's result becomes the child's exit code (through exit(), so the exit
// routine runs). Standard input is /dev/null. Fails the test when the child
// runs longer than timeout_s.
ChildResult run_in_child(const std::function<int()>& body, int timeout_s = 60);
