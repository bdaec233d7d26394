#include "platform/host_files.h"

#include <windows.h>

#include "platform/file_name_win32.h"

namespace {

// One read takes at most this much; the caller reads on.
constexpr DWORD READ_LIMIT = 1u << 30;

const char* open_failure = "";

HANDLE handle_of(HostFile file)
{
    return reinterpret_cast<HANDLE>(file);
}

} // namespace

// Only a file on a disk is kept, as DOS opens nothing else: no directory
// (CreateFile opens none without backup semantics; checked anyway), no
// device, no pipe. Others may read and write the file meanwhile, as on
// POSIX: the program reads it whole at once.
HostFile host_file_open_regular(const char* path)
{
    // A name that Windows takes for a device (NUL, CON, COM1, on older
    // Windows also with an extension: COM1.BIN) or a path in the device
    // namespace (\\.\): opening a serial port alone would already change
    // its lines.
    WindowsFileName name;
    if (!windows_file_name(path, &name, &open_failure))
        return HOST_NO_FILE;
    if (name.device) {
        open_failure = "a device, not a file";
        return HOST_NO_FILE;
    }
    HANDLE file = CreateFileW(name.open, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        DWORD attributes = GetFileAttributesW(name.open);
        bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        open_failure = directory ? "a directory" : windows_open_failure(error, name);
        return HOST_NO_FILE;
    }
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileInformationByHandle(file, &information) ||
        (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
        open_failure = GetFileType(file) == FILE_TYPE_DISK ? "a directory" : "not a regular file";
        CloseHandle(file);
        return HOST_NO_FILE;
    }
    return reinterpret_cast<HostFile>(file);
}

const char* host_file_open_failure()
{
    return open_failure;
}

ptrdiff_t host_file_read_at(HostFile file, void* buffer, size_t size, uint64_t offset)
{
    DWORD want = size < READ_LIMIT ? static_cast<DWORD>(size) : READ_LIMIT;
    for (;;) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(offset);
        at.OffsetHigh = static_cast<DWORD>(offset >> 32);
        DWORD n = 0;
        if (ReadFile(handle_of(file), buffer, want, &n, &at))
            return static_cast<ptrdiff_t>(n);
        DWORD error = GetLastError();
        if (error == ERROR_HANDLE_EOF)
            return 0;
        // Cancelled by the exit's control handler: read again, as after
        // EINTR on POSIX.
        if (error != ERROR_OPERATION_ABORTED)
            return -1;
    }
}

uint64_t host_file_size(HostFile file)
{
    LARGE_INTEGER size;
    if (!GetFileSizeEx(handle_of(file), &size) || size.QuadPart < 0)
        return 0;
    return static_cast<uint64_t>(size.QuadPart);
}

bool host_file_identity(HostFile file, uint64_t* volume, uint64_t* index)
{
    BY_HANDLE_FILE_INFORMATION information;
    if (!GetFileInformationByHandle(handle_of(file), &information))
        return false;
    *volume = information.dwVolumeSerialNumber;
    *index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return true;
}

void host_file_close(HostFile file)
{
    CloseHandle(handle_of(file));
}
