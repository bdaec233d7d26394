#include "hostline/wire_trace_pipe_posix.h"

// macOS tells a pipe's fill only at its reading end.
bool wire_trace_pipe_fill(int, size_t*, size_t*)
{
    return false;
}
