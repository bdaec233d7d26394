// How full a pipe is, where the host tells (wire_trace_pipe_<platform>.cpp):
// the wire trace leaves room in a pipe that it shares with the console.
#pragma once
#include <cstddef>

// The bytes waiting in the pipe fd writes to, and how many it holds; false
// when the host cannot tell.
bool wire_trace_pipe_fill(int fd, size_t* waiting, size_t* capacity);
