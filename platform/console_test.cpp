// The console's text kept in memory, through the console's host table.
// Linked by the tests and the fuzzers only.
#include "platform/console_test.h"

#include "platform/host_console.h"

namespace {

void (*capture_sink)(int fd, const char* text, size_t size);

bool always_room(int, int)
{
    return true;
}

// Each piece goes to the sink whole, as the console gave it.
ptrdiff_t give_to_sink(int fd, const char* text, size_t size)
{
    capture_sink(fd, text, size);
    return static_cast<ptrdiff_t>(size);
}

// A closed pipe still must not end a test that writes to one itself.
const ConsoleHost capturing_console = {always_room, give_to_sink, host_console_ignore_broken_pipe};

} // namespace

void con_test_capture(void (*sink)(int fd, const char* text, size_t size))
{
    capture_sink = sink;
    con_use_host(sink != nullptr ? &capturing_console : &host_console);
}
