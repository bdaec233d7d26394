#include "platform/files.h"

#include <cstddef>

#include "platform/dos_path.h"
#include "platform/files_test.h"
#include "platform/host_files.h"

struct DosFile {
    HostFile host; // HOST_NO_FILE: the stream is free
    bool at_end;
    bool error;
    uint64_t offset;        // file offset of the next byte file_getc gives
    uint64_t buffer_offset; // file offset of buffer[0]
    size_t buffered;        // bytes valid in buffer
    bool fail_armed;
    uint64_t fail_offset;
    unsigned char buffer[4096];
};

namespace {

DosFile streams[8];
bool streams_ready;

void prepare_streams()
{
    if (streams_ready)
        return;
    for (DosFile& stream : streams)
        stream.host = HOST_NO_FILE;
    streams_ready = true;
}

DosFile* free_stream()
{
    prepare_streams();
    for (DosFile& stream : streams)
        if (stream.host == HOST_NO_FILE)
            return &stream;
    return nullptr;
}

bool is_open(const DosFile* file)
{
    return file != nullptr && file->host != HOST_NO_FILE;
}

bool fill_buffer(DosFile* file)
{
    ptrdiff_t n = host_file_read_at(file->host, file->buffer, sizeof file->buffer, file->offset);
    if (n < 0) {
        file->error = true;
        return false;
    }
    file->buffer_offset = file->offset;
    file->buffered = static_cast<size_t>(n);
    if (n == 0)
        file->at_end = true;
    return n > 0;
}

} // namespace

DosFile* file_open_read(const char* name)
{
    DosFile* file = free_stream();
    if (file == nullptr)
        return nullptr;
    const char* path = dos_path_resolve(name);
    if (path == nullptr)
        return nullptr;
    HostFile host = host_file_open_regular(path);
    if (host == HOST_NO_FILE)
        return nullptr;
    file->host = host;
    file->at_end = false;
    file->error = false;
    file->offset = 0;
    file->buffer_offset = 0;
    file->buffered = 0;
    file->fail_armed = false;
    file->fail_offset = 0;
    return file;
}

int file_getc(DosFile* file)
{
    if (!is_open(file) || file->at_end)
        return -1;
    if (file->fail_armed && file->offset == file->fail_offset) {
        file->error = true;
        return -1;
    }
    bool in_buffer = file->offset >= file->buffer_offset &&
                     file->offset < file->buffer_offset + file->buffered;
    if (!in_buffer && !fill_buffer(file))
        return -1;
    unsigned char byte = file->buffer[file->offset - file->buffer_offset];
    ++file->offset;
    return byte;
}

int file_seek(DosFile* file, uint32_t offset)
{
    if (!is_open(file))
        return -1;
    file->offset = offset;
    file->buffered = 0;
    file->at_end = false;
    return 0;
}

void file_rewind(DosFile* file)
{
    if (file_seek(file, 0) == 0)
        file->error = false;
}

bool file_error(DosFile* file)
{
    return is_open(file) && file->error;
}

uint64_t file_length(DosFile* file)
{
    return is_open(file) ? host_file_size(file->host) : 0;
}

void file_close(DosFile* file)
{
    if (!is_open(file))
        return;
    host_file_close(file->host);
    file->host = HOST_NO_FILE;
}

void file_close_all()
{
    prepare_streams();
    for (DosFile& stream : streams)
        file_close(&stream);
}

void file_test_fail_read_at(DosFile* file, uint64_t offset)
{
    if (!is_open(file))
        return;
    file->fail_armed = true;
    file->fail_offset = offset;
}
