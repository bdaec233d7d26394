// The line that reports a serial device that cannot be used or failed:
// "dumputil: COM<n>: <device>: <reason>".
#pragma once
#include <cstddef>

// Writes the line, newline included, into text (cut to size); returns its
// length, 0 when it cannot be made.
size_t device_failure_line(char* text, size_t size, int com, const char* device, const char* reason);
