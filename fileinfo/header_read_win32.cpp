#include "fileinfo/header_read.h"

#include <windows.h>

#include "platform/file_name_win32.h"

const char* read_header_bytes(const char* path, uint32_t header_offset, HeaderBytes* facts)
{
    // dumputil opens regular files alone; a device (COM1, NUL) is not even
    // opened here.
    WindowsFileName name;
    const char* failure = nullptr;
    if (!windows_file_name(path, &name, &failure))
        return failure;
    if (name.device)
        return "not a regular file";
    DWORD attributes = GetFileAttributesW(name.open);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return "not a regular file";
    HANDLE file = CreateFileW(name.open, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return windows_open_failure(GetLastError(), name);
    LARGE_INTEGER size;
    if (GetFileType(file) != FILE_TYPE_DISK || !GetFileSizeEx(file, &size) || size.QuadPart < 0) {
        CloseHandle(file);
        return "not a regular file";
    }
    facts->length = static_cast<uint64_t>(size.QuadPart);
    unsigned char header[HEADER_BYTES];
    DWORD got = 0;
    bool failed = false;
    if (facts->length > header_offset) {
        OVERLAPPED at{};
        at.Offset = header_offset;
        failed = !ReadFile(file, header, sizeof header, &got, &at) && GetLastError() != ERROR_HANDLE_EOF;
    }
    CloseHandle(file);
    for (int i = 0; i < HEADER_BYTES; ++i)
        facts->bytes[i] = !failed && static_cast<DWORD>(i) < got ? header[i] : -1;
    return failed ? "Input/output error" : nullptr;
}
