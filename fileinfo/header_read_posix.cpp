#include "fileinfo/header_read.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char* read_header_bytes(const char* path, uint32_t header_offset, HeaderBytes* facts)
{
    // dumputil opens regular files alone; a device is not even opened here
    // (opening a serial device raises its modem lines).
    struct stat before;
    if (stat(path, &before) != 0)
        return std::strerror(errno);
    if (!S_ISREG(before.st_mode))
        return "not a regular file";
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::strerror(errno);
    struct stat st;
    const char* reason = nullptr;
    if (fstat(fd, &st) != 0)
        reason = std::strerror(errno);
    else if (!S_ISREG(st.st_mode)) // replaced since the look before
        reason = "not a regular file";
    if (reason != nullptr) {
        close(fd);
        return reason;
    }
    facts->length = static_cast<uint64_t>(st.st_size);
    unsigned char header[HEADER_BYTES];
    ssize_t got = 0;
    if (facts->length > header_offset) {
        do
            got = pread(fd, header, sizeof header, static_cast<off_t>(header_offset));
        while (got < 0 && errno == EINTR);
    }
    const char* failed = got < 0 ? std::strerror(errno) : nullptr;
    close(fd);
    for (ssize_t i = 0; i < HEADER_BYTES; ++i)
        facts->bytes[i] = i < got ? header[i] : -1;
    return failed;
}
