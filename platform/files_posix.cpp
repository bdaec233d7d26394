#include "platform/host_files.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char* open_failure = "";

int descriptor(HostFile file)
{
    return static_cast<int>(file);
}

} // namespace

// Opens without blocking, so that a FIFO or a device cannot hold the
// program up; only a regular file is kept, as DOS opens nothing else.
HostFile host_file_open_regular(const char* path)
{
    int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        open_failure = std::strerror(errno);
        return HOST_NO_FILE;
    }
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        open_failure = S_ISDIR(status.st_mode) ? "a directory" : "not a regular file";
        close(fd);
        return HOST_NO_FILE;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0)
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

const char* host_file_open_failure()
{
    return open_failure;
}

ptrdiff_t host_file_read_at(HostFile file, void* buffer, size_t size, uint64_t offset)
{
    for (;;) {
        ssize_t n = pread(descriptor(file), buffer, size, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 ? -1 : n;
    }
}

uint64_t host_file_size(HostFile file)
{
    struct stat status;
    if (fstat(descriptor(file), &status) != 0)
        return 0;
    return static_cast<uint64_t>(status.st_size);
}

bool host_file_identity(HostFile file, uint64_t* volume, uint64_t* index)
{
    struct stat status;
    if (fstat(descriptor(file), &status) != 0)
        return false;
    *volume = static_cast<uint64_t>(status.st_dev);
    *index = static_cast<uint64_t>(status.st_ino);
    return true;
}

void host_file_close(HostFile file)
{
    close(descriptor(file));
}
