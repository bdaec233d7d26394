// A file's header bytes and its length, read without the rest of the file.
#pragma once
#include <cstdint>

#include "datafile/header_check.h"

struct HeaderBytes {
    int bytes[HEADER_BYTES]; // 0..255, or -1 where the file ends before it
    uint64_t length;         // the file's size on disk
};

// nullptr with facts filled; otherwise why the file cannot be read, as
// the host words it ("not a regular file" for a directory, a device ...).
// The text stays valid until the next call.
const char* read_header_bytes(const char* path, uint32_t header_offset, HeaderBytes* facts);
