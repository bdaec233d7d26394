#include "fileinfo/new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/file_name_win32.h"

std::FILE* create_new_file(const char* path)
{
    WindowsFileName name;
    const char* failure = nullptr;
    if (!windows_file_name(path, &name, &failure)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = _wopen(name.open, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0)
        return nullptr;
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr)
        _close(fd);
    return file;
}
