// The wire trace's file on a POSIX host.
#include "pc/wire_trace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

const char* wire_trace_file_path()
{
    const char* path = getenv("DUMPUTIL_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    // An existing file is emptied, and the descriptor is not inherited by programs started with
    // exec.
    int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        *reason = strerror(errno);
    return fd;
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, const char** reason)
{
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), data, size);
        // A signal came before any byte was taken, so the same bytes are tried again.
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, or the loop could spin without progress.
        if (written <= 0) {
            *reason = written < 0 ? strerror(errno) : "the file took no more bytes";
            return false;
        }
        // After a short write, say 60 of 100 bytes, the loop goes on with the remaining 40.
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void wire_trace_file_close(intptr_t file)
{
    close(static_cast<int>(file));
}
