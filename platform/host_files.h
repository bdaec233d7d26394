// Files for reading on the host, by host path.
#pragma once
#include <cstddef>
#include <cstdint>

// An open file as the host names it: a descriptor or a handle.
using HostFile = intptr_t;
constexpr HostFile HOST_NO_FILE = -1;

// Opens a regular file for reading (nothing else: no directory, FIFO or
// device), without blocking on the way; HOST_NO_FILE when it cannot.
HostFile host_file_open_regular(const char* path);
// Why the last host_file_open_regular gave HOST_NO_FILE, in the host's
// words ("Permission denied", "a directory", "not a regular file").
const char* host_file_open_failure();
// Reads up to size bytes at offset: the count read, 0 at the end of the
// file, -1 on a read error.
ptrdiff_t host_file_read_at(HostFile file, void* buffer, size_t size, uint64_t offset);
// The file's size now; 0 when the host cannot tell.
uint64_t host_file_size(HostFile file);
// What tells the file apart from every other on the host: device and inode,
// or volume serial number and file index. false when the host cannot tell.
bool host_file_identity(HostFile file, uint64_t* volume, uint64_t* index);
void host_file_close(HostFile file);

// The file service reaches its host through this table: the functions
// above by default. Tests put a failing disk in their place.
struct FileHost {
    HostFile (*open_regular)(const char* path);
    ptrdiff_t (*read_at)(HostFile file, void* buffer, size_t size, uint64_t offset);
    uint64_t (*size)(HostFile file);
    bool (*identity)(HostFile file, uint64_t* volume, uint64_t* index);
    void (*close)(HostFile file);
};
extern const FileHost host_files;

// The file service opens and reads through host from now on.
void file_use_host(const FileHost* host);
