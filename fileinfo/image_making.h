// dumputil-file --make KIND VERSION SIZE OUT [--seed N]: a valid image for
// rehearsals, made by the sample image writer that the demo and the
// benchmarks use.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

// Each reader takes the whole text or nothing: false for anything else.
bool read_kind(const char* text, int* kind);             // a kind's name in any case, or 0 to 4
bool read_version(const char* text, uint16_t* version);  // MAJOR.MINOR, each 0 to 255
bool read_image_size(const char* text, size_t* length);  // 8 to 524287
bool read_seed(const char* text, uint32_t* seed);        // decimal or 0x hexadecimal, 32 bits

// The command after --make: args are its words. Messages go to err, the
// line that names the image made to out (and, to err, a warning for an
// image that dumputil loads only with /A). 0 made, 1 the file could not
// be made (OUT exists, is a directory or a device, or cannot be written),
// 2 a word is wrong (a major above 127 too).
int make_image_command(int count, char** args, std::FILE* out, std::FILE* err);
