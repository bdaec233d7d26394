// The fuzz build's way out, in place of platform/exit.cpp and its host
// file: exit_program comes back to the harness instead of ending the
// fuzzer's process.
#pragma once

// What exit_program throws. Only fuzz_run_program catches it, so it never
// leaves the harness.
struct ProgramExit {
    int code;
};

// Runs body as the program's run, to its end: the result of body, or the
// code of an exit_program from anywhere inside it, and then the registered
// exit routine once, as the process end would. Returns the exit code the
// process would have had.
int fuzz_run_program(int (*body)(void* arg), void* arg);
