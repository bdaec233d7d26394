// The process's end on the host.
#pragma once
#include <atomic>
#include <cstddef>

// What asked the program to end, in the words that follow "dumputil:
// ended" on its last line: " by SIGTERM" for a signal; on Windows ": the
// console window was closed", ": the user logged off" or ": Windows is
// shutting down"; nullptr while nothing did. Set by the host's handlers,
// read by the exit service. Set from a signal handler, or
// on some hosts from another thread: a lock-free atomic is safe for both.
extern std::atomic<const char*> exit_termination_requested;
static_assert(std::atomic<const char*>::is_always_lock_free);

// Has the host's requests to end (SIGTERM, SIGHUP and the other signals
// whose default ends the process, listed in exit.h; Windows' close, logoff
// and shutdown events) set exit_termination_requested instead of ending
// the process; a blocking wait that one interrupts comes back early.
void host_exit_catch_termination();

// Holds each standard stream that is closed with the null device, so that
// no file the program opens later takes its place.
void host_exit_hold_standard_streams();

// Has hook run when the process ends through std::exit or a return from
// main.
void host_exit_at_process_end(void (*hook)());

// Asks the host to keep the computer from sleeping while a load runs
// (Windows; elsewhere the port's open asks), and lets it sleep again.
void host_exit_keep_awake(bool awake);

// Writes text to standard error when the stream takes it within a tenth of
// a second; otherwise the text is dropped.
void host_exit_write_error_bounded(const char* text, size_t size);

// Ends the process with code at once: no exit hook runs.
[[noreturn]] void host_exit_immediately(int code);
