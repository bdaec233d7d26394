// A disk that fails a read at a chosen offset of the next file opened,
// through the file service's host table. Linked by the tests and the
// fuzzers only.
#include "platform/files_test.h"

#include "platform/host_files.h"

namespace {

constexpr uint64_t NO_FAULT = ~uint64_t{0};
uint64_t next_fault = NO_FAULT;  // for the next file that opens
HostFile faulty_file = HOST_NO_FILE;
uint64_t fault_at = NO_FAULT;     // in faulty_file

HostFile open_regular(const char* path)
{
    HostFile file = host_file_open_regular(path);
    if (file != HOST_NO_FILE) {
        faulty_file = file;
        fault_at = next_fault;
        next_fault = NO_FAULT;
    }
    return file;
}

// The bytes before the fault are read; the read that reaches it fails.
ptrdiff_t read_at(HostFile file, void* buffer, size_t size, uint64_t offset)
{
    if (file == faulty_file && fault_at != NO_FAULT && offset + size > fault_at) {
        if (offset >= fault_at)
            return -1;
        size = static_cast<size_t>(fault_at - offset);
    }
    return host_file_read_at(file, buffer, size, offset);
}

void close_file(HostFile file)
{
    if (file == faulty_file)
        faulty_file = HOST_NO_FILE;
    host_file_close(file);
}

const FileHost failing_disk = {open_regular, read_at, host_file_size, host_file_identity, close_file};

} // namespace

void file_test_fail_read_at(uint64_t offset)
{
    next_fault = offset;
    file_use_host(&failing_disk);
}
