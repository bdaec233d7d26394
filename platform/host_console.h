// The console's standard streams on the host.
#pragma once
#include <cstddef>

// What one host_console_write gave back when it took no bytes.
constexpr ptrdiff_t HOST_WRITE_INTERRUPTED = -1; // a signal came first: try again
constexpr ptrdiff_t HOST_WRITE_FAILED = -2;      // the stream is closed or failed

// Waits at most timeout_ms (less when a signal comes) for standard stream
// fd (1 output, 2 error) to take text without blocking; whether it will.
// A stream that failed or that cannot be waited on counts as one that
// will: its write tells.
bool host_console_wait_room(int fd, int timeout_ms);

// One write of up to size bytes of text to standard stream fd (1 output,
// 2 error); returns how many bytes it took (at least one), or one of the
// codes above. May block while the stream is full: host_console_wait_room
// tells when it has room.
ptrdiff_t host_console_write(int fd, const char* text, size_t size);

// A reader that goes away (a closed pipe) must not end the process: the
// write fails instead. Safe to call more than once.
void host_console_ignore_broken_pipe();

// The console reaches its host through this table: the functions above by
// default. Tests keep the text in memory instead.
struct ConsoleHost {
    bool (*wait_room)(int fd, int timeout_ms);
    ptrdiff_t (*write)(int fd, const char* text, size_t size);
    void (*ignore_broken_pipe)();
};
extern const ConsoleHost host_console;

// The console writes through host from now on.
void con_use_host(const ConsoleHost* host);
