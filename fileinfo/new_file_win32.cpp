#include "fileinfo/new_file.h"

#include <windows.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include "platform/file_name_win32.h"

std::FILE* create_new_file(const char* path, NewFileRefusal* refusal)
{
    *refusal = NEW_FILE_FAILED;
    // Windows opens its devices under these names in any folder, and an
    // open for a new file still opens them (CON writes to the console, a
    // COM port raises its modem lines): they are not even tried.
    if (is_windows_device_name(path)) {
        *refusal = NEW_FILE_DEVICE_NAME;
        return nullptr;
    }
    WindowsFileName name;
    const char* failure = nullptr;
    if (!windows_file_name(path, &name, &failure)) {
        errno = ENAMETOOLONG;
        return nullptr;
    }
    int fd = _wopen(name.open, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY, _S_IREAD | _S_IWRITE);
    if (fd < 0) {
        int error = errno;
        struct _stat64 st;
        // A folder refuses an open for writing with access denied, not
        // as a file that exists.
        if ((error == EEXIST || error == EACCES) && _wstat64(name.open, &st) == 0) {
            if ((st.st_mode & _S_IFMT) == _S_IFDIR)
                *refusal = NEW_FILE_DIRECTORY;
            else if (error == EEXIST)
                *refusal = (st.st_mode & _S_IFMT) == _S_IFREG ? NEW_FILE_EXISTS : NEW_FILE_DEVICE;
        } else if (error == EEXIST) {
            *refusal = NEW_FILE_EXISTS;
        }
        errno = error;
        return nullptr;
    }
    // A name that is no reserved one may still lead to a device or a pipe
    // (CONOUT$, \\?\ paths): only a file on a disk takes the image.
    DWORD type = GetFileType(reinterpret_cast<HANDLE>(_get_osfhandle(fd)));
    if (type != FILE_TYPE_DISK) {
        _close(fd);
        *refusal = type == FILE_TYPE_PIPE ? NEW_FILE_SPECIAL : NEW_FILE_DEVICE;
        return nullptr;
    }
    std::FILE* file = _fdopen(fd, "wb");
    if (file == nullptr) {
        int error = errno;
        _close(fd);
        _wunlink(name.open);
        errno = error;
    }
    return file;
}

const char NEW_FILE_DIRECTORY_WORD[] = "folder";
