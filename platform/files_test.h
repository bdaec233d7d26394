// Test control of the file service: a read error injected at a byte offset.
#pragma once
#include <cstdint>

struct DosFile;
// The read of the byte at offset fails (file_getc gives -1, error set).
void file_test_fail_read_at(DosFile* file, uint64_t offset);
