#include "fileinfo/header_read.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

const char* read_header_bytes(const char* path, uint32_t header_offset, HeaderBytes* facts)
{
    // dumputil opens regular files alone; a device (COM1, NUL) is not even
    // opened here.
    struct _stat64 before;
    if (_stat64(path, &before) != 0)
        return std::strerror(errno);
    if ((before.st_mode & _S_IFMT) != _S_IFREG)
        return "not a regular file";
    int fd = _open(path, _O_RDONLY | _O_BINARY);
    if (fd < 0)
        return std::strerror(errno);
    struct _stat64 st;
    if (_fstat64(fd, &st) != 0) {
        const char* reason = std::strerror(errno);
        _close(fd);
        return reason;
    }
    facts->length = static_cast<uint64_t>(st.st_size);
    unsigned char header[HEADER_BYTES];
    int got = 0;
    if (facts->length > header_offset && _lseeki64(fd, header_offset, SEEK_SET) >= 0)
        got = _read(fd, header, sizeof header);
    const char* failed = got < 0 ? std::strerror(errno) : nullptr;
    _close(fd);
    for (int i = 0; i < HEADER_BYTES; ++i)
        facts->bytes[i] = i < got ? header[i] : -1;
    return failed;
}
