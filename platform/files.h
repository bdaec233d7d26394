// Binary files, read byte for byte through a static buffer (no allocation).
// Names are DOS names over the host's file system: '\' separates
// directories as '/' does, and where no file has the exact name each path
// component is matched regardless of letter case (first match in byte
// order). Only regular files open.
#pragma once
#include <cstdint>

struct DosFile;

DosFile* file_open_read(const char* name); // nullptr when it cannot be opened
int file_getc(DosFile* file);              // 0..255, or -1 at end of file or on an error
int file_seek(DosFile* file, uint32_t offset); // absolute; 0 or -1
void file_rewind(DosFile* file);           // to offset 0; clears end and error state
bool file_error(DosFile* file);            // the stream's read-error indicator
uint64_t file_length(DosFile* file);       // the file's size on disk now
void file_close(DosFile* file);
void file_close_all();
