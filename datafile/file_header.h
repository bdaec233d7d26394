// The system data file as dumputil loads it: the header check and the
// length rule (datafile/header_check.h) applied to the copy that the file
// service has read, with their lines on the console.
#pragma once
#include <cstdint>

#include "datafile/header_check.h"

struct DosFile;

extern FileInfo file_info;

// How much of a file the program reads: one byte more than the longest
// valid file (8192 more with /I), so that a longer one still fails the
// length rule on its own length.
uint32_t file_read_limit();

// 0: accepted, file_info filled and three lines printed; 1: rejected, one
// message printed. The file is left behind the bytes the check examined.
int read_file_header(DosFile* file);

// The length rule: 0 when the file's length + 1 equals declared_size;
// otherwise prints "Different Parameter Size=..." and returns 1.
int check_file_length(DosFile* file);
