// Binary files, read byte for byte. A file is read whole into one static
// image when it opens (no allocation), and every read after that comes
// from the image: what the program checked is what it sends, whatever
// happens to the file on disk meanwhile. One file is open at a time.
// Names are DOS names over the host's file system: '\' separates
// directories as '/' does, and where no file has the exact name each path
// component is matched regardless of letter case. Only regular files open.
#pragma once
#include <cstdint>

struct DosFile;

// The longest image the service holds: a valid system data file and, with
// /I, the 8192 leading bytes, plus the one byte that shows a file to be
// longer than any valid one.
constexpr uint32_t FILE_IMAGE_CAPACITY = 524287 + 8192 + 1;

// The name as the user typed it, before the program upper-cased it. Where
// several files match a name regardless of case, the one written as typed
// is the file; nullptr: none given.
void file_name_as_typed(const char* typed);

// The file the load is to open, named once the command line is read and
// before any port opens: the wire trace (hostline/wire_trace.h) is never
// that file, nor one that the load would find in its place.
void file_to_load(const char* name);

// Opens name and reads at most `most` bytes of it (up to
// FILE_IMAGE_CAPACITY); nullptr when it cannot be opened. A read error
// stops the reading; the read that reaches that offset reports it.
DosFile* file_open_read(const char* name, uint32_t most);
// Why the last file_open_read gave nullptr, in the host's words
// ("Permission denied", "a directory"); nullptr when nothing is to be
// added (the reason was printed already).
const char* file_open_failure();
int file_getc(DosFile* file);              // 0..255, or -1 at end of file or on an error
int file_seek(DosFile* file, uint32_t offset); // absolute; 0 or -1
void file_rewind(DosFile* file);           // to offset 0; clears end and error state
bool file_error(DosFile* file);            // the stream's read-error indicator
// The file's length when it was read: the image's, or the size on disk
// when the image stopped short of the file's end.
uint64_t file_length(DosFile* file);
void file_close(DosFile* file);
void file_close_all();
