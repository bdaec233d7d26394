// The system data file: its eight-byte header and the length rule.
#pragma once
#include <cstdint>

struct DosFile;

enum DataKind : int8_t { SYSTEM = 0, PCM = 1, PRESET = 2, DEMO = 3, IPL = 4 };
constexpr int DATA_KIND_COUNT = 5;
extern const char* const DATA_KIND_TEXT[DATA_KIND_COUNT]; // six characters each

constexpr uint32_t MAX_DECLARED_SIZE = 0x80000;
constexpr uint32_t IPL_HEADER_OFFSET = 8192;

struct FileInfo {
    int8_t kind;
    int16_t version;
    uint32_t declared_size;
};

extern FileInfo file_info;

// How much of a file the program reads: one byte more than the longest
// valid file (8192 more with /I), so that a longer one still fails the
// length rule on its own length.
uint32_t file_read_limit();

// 0: accepted, file_info filled and three lines printed; 1: rejected, one
// message printed.
int read_file_header(DosFile* file);

// The length rule: 0 when the file's length + 1 equals declared_size;
// otherwise prints "Different Parameter Size=..." and returns 1.
int check_file_length(DosFile* file);
