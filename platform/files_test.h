// Test control of the file service: a read error injected at a byte offset.
#pragma once
#include <cstdint>

// The next file opened meets a read error when its reading reaches offset,
// as a failing disk would give it: the bytes before it are read, the host's
// read that reaches it fails.
void file_test_fail_read_at(uint64_t offset);
