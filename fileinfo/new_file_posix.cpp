#include "fileinfo/new_file.h"

#include <fcntl.h>
#include <unistd.h>

std::FILE* create_new_file(const char* path)
{
    // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr)
        close(fd);
    return file;
}
