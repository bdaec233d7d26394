// The wire trace's file on the host (pc/wire_trace.h): the variable that
// names it and the few calls that write it. Everything else about the
// trace is the same on every platform.
#pragma once
#include <cstddef>
#include <cstdint>

// DUMPUTIL_TRACE, or nullptr when it is unset or empty.
const char* wire_trace_file_path();

// Creates path afresh for writing: a handle >= 0, or -1 with *reason set.
intptr_t wire_trace_file_open(const char* path, const char** reason);

// Writes all size bytes; false with *reason set when the file takes them not.
bool wire_trace_file_write(intptr_t file, const char* data, size_t size, const char** reason);

void wire_trace_file_close(intptr_t file);
