#include "fileinfo/new_file.h"

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

std::FILE* create_new_file(const char* path)
{
    int fd = _open(path, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}
