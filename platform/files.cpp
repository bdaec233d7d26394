#include "platform/files.h"

#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/dos_path.h"
#include "platform/files_test.h"

struct DosFile {
    int fd;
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
        stream.fd = -1;
    streams_ready = true;
}

DosFile* free_stream()
{
    prepare_streams();
    for (DosFile& stream : streams)
        if (stream.fd < 0)
            return &stream;
    return nullptr;
}

bool is_open(const DosFile* file)
{
    return file != nullptr && file->fd >= 0;
}

// Opens without blocking, so that a FIFO or a device cannot hold the
// program up; only a regular file is kept, as DOS opens nothing else.
int open_regular(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return -1;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool fill_buffer(DosFile* file)
{
    for (;;) {
        ssize_t n = pread(file->fd, file->buffer, sizeof file->buffer, static_cast<off_t>(file->offset));
        if (n < 0 && errno == EINTR)
            continue;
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
    int fd = open_regular(path);
    if (fd < 0)
        return nullptr;
    file->fd = fd;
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
    struct stat status;
    if (!is_open(file) || fstat(file->fd, &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

void file_close(DosFile* file)
{
    if (!is_open(file))
        return;
    close(file->fd);
    file->fd = -1;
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
