// Sample system data files for the demo and the benchmarks: a valid header
// (ID 0x00, kind, version, declared size = length + 1) and a body of
// repeatable pseudo-random bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// Writes the file; 0 on success, 1 with a message on standard error.
int write_sample_image(const char* path, int kind, uint16_t version, size_t length, uint32_t seed);
