// The wire trace's file on a POSIX host.
#include "hostline/wire_trace_file.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* wire_trace_file_path()
{
    const char* path = getenv("DUMPUTIL_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// Without O_TRUNC: the file may be the one the program loads, which is
// known only later. Without blocking: a FIFO that nobody reads refuses
// at once instead of holding the program in open.
intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0) {
        struct stat status;
        if (errno == ENXIO && stat(path, &status) == 0 && S_ISFIFO(status.st_mode))
            *reason = "a FIFO that nobody reads";
        else
            *reason = strerror(errno);
        return -1;
    }
    // A reader that is there gets every line, as from a file.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool wire_trace_file_identity(intptr_t file, uint64_t* volume, uint64_t* index)
{
    struct stat status;
    if (fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode))
        return false;
    *volume = static_cast<uint64_t>(status.st_dev);
    *index = static_cast<uint64_t>(status.st_ino);
    return true;
}

bool wire_trace_file_empty(intptr_t file, const char** reason)
{
    while (ftruncate(static_cast<int>(file), 0) != 0) {
        if (errno != EINTR) {
            *reason = strerror(errno);
            return false;
        }
    }
    return true;
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, const char** reason)
{
    while (size > 0) {
        ssize_t written = write(static_cast<int>(file), data, size);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0) {
            *reason = written < 0 ? strerror(errno) : "the file took no more bytes";
            return false;
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

void wire_trace_file_close(intptr_t file)
{
    close(static_cast<int>(file));
}
