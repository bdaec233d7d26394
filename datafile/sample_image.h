// Sample system data files for rehearsals, the demo and the benchmarks: a
// valid header (ID 0x00, kind, version, declared size = length + 1) at
// offset 0 and a body of repeatable pseudo-random bytes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t SAMPLE_IMAGE_SHORTEST = 8;       // the header alone
constexpr size_t SAMPLE_IMAGE_LONGEST = 524287;   // declares 0x80000

// Writes the image into an open stream; 0, or 1 when the stream failed
// (errno tells why).
int put_sample_image(std::FILE* out, int kind, uint16_t version, size_t length, uint32_t seed);

// Writes the image to path, over any file there; 0 on success, 1 with a
// message on standard error.
int write_sample_image(const char* path, int kind, uint16_t version, size_t length, uint32_t seed);
