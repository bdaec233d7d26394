// What every fuzz target shares: the program put back to its state at
// start before each input, its console kept in memory, its files in memory,
// and the checks that hold whatever the input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Everything the console printed during the current input.
extern std::string fuzz_out; // standard output
extern std::string fuzz_err; // standard error

// Once per process: the console capture and the in-memory file.
void fuzz_init();

// Before each input: a fresh virtual machine (clock 0, no peers, the wall
// clock at epoch_at_start_ms), every program-wide record as at program
// start, no keys, no files open, the console capture empty, and the
// receive ring watched on every port read.
void fuzz_reset_program(int64_t epoch_at_start_ms = 1'700'000'000'000);

// Runs body like the program's run (see fuzz_run_program) and then gives
// SIGINT back to the fuzzer.
int fuzz_run(int (*body)(void* arg), void* arg);

// Gives SIGINT back to the fuzzer, which the break handler's set-up takes:
// a Ctrl+C that stops the fuzzer must not end a run as "aborted by user"
// and be kept as a fault. A scripted Ctrl+C (kbd_test_push(3)) still
// reaches the break handler.
void fuzz_restore_sigint();

// The receive ring's bounds: count at most its size, both indices inside
// it, and the indices agreeing with the count. Fails the input otherwise.
void fuzz_check_ring();

// Writes bytes as the contents of the one in-memory file and returns a
// name under which the program opens it.
const char* fuzz_file(const uint8_t* bytes, size_t size);
// Cuts the in-memory file to size bytes (or lengthens it with zeros).
void fuzz_file_resize(size_t size);

// An invariant broke: prints what, the input's console text, and aborts,
// so that libFuzzer keeps the input.
[[noreturn]] void fuzz_fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

bool ends_with(const std::string& text, const std::string& end);
