#include "fileinfo/new_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

std::FILE* create_new_file(const char* path, NewFileRefusal* refusal)
{
    *refusal = NEW_FILE_FAILED;
    // O_EXCL with O_CREAT also refuses a symbolic link, dangling or not,
    // and opens no device: whatever stands there is only looked at.
    int fd = open(path, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        int error = errno;
        struct stat st;
        // A name that ends in / is refused as a directory whether or not
        // one stands there.
        if ((error == EEXIST || error == EISDIR) && lstat(path, &st) == 0) {
            if (S_ISDIR(st.st_mode))
                *refusal = NEW_FILE_DIRECTORY;
            else if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode))
                *refusal = NEW_FILE_DEVICE;
            else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
                *refusal = NEW_FILE_SPECIAL;
            else
                *refusal = NEW_FILE_EXISTS;
        } else if (error == EEXIST) {
            *refusal = NEW_FILE_EXISTS; // gone again since: it stood there
        }
        errno = error;
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        close(fd);
        unlink(path);
        errno = error;
    }
    return file;
}

const char NEW_FILE_DIRECTORY_WORD[] = "directory";
