// The wire trace's file on Windows.
#include "hostline/wire_trace_file.h"

#include <cstdlib>
#include <windows.h>

namespace {

const char* last_error_text()
{
    static char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  GetLastError(), 0, text, sizeof text, nullptr);
    // The system's text ends in a line break (and often a full stop).
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        --length;
    text[length] = '\0';
    return length > 0 ? text : "cannot be written";
}

} // namespace

const char* wire_trace_file_path()
{
    const char* path = getenv("DUMPUTIL_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

// OPEN_ALWAYS, not CREATE_ALWAYS: the file may be the one the program
// loads, which is known only later. A pipe with no free instance refuses
// at once, so the open does not wait for a reader.
intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = last_error_text();
        return -1;
    }
    return reinterpret_cast<intptr_t>(file);
}

bool wire_trace_file_identity(intptr_t file, uint64_t* volume, uint64_t* index)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    BY_HANDLE_FILE_INFORMATION information;
    if (GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &information))
        return false;
    *volume = information.dwVolumeSerialNumber;
    *index = static_cast<uint64_t>(information.nFileIndexHigh) << 32 | information.nFileIndexLow;
    return true;
}

bool wire_trace_file_empty(intptr_t file, const char** reason)
{
    HANDLE handle = reinterpret_cast<HANDLE>(file);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN) || !SetEndOfFile(handle)) {
        *reason = last_error_text();
        return false;
    }
    return true;
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, const char** reason)
{
    while (size > 0) {
        DWORD written = 0;
        DWORD chunk = size > 0x40000000u ? 0x40000000u : static_cast<DWORD>(size);
        if (!WriteFile(reinterpret_cast<HANDLE>(file), data, chunk, &written, nullptr)) {
            *reason = last_error_text();
            return false;
        }
        if (written == 0) {
            *reason = "the file took no more bytes";
            return false;
        }
        data += written;
        size -= written;
    }
    return true;
}

void wire_trace_file_close(intptr_t file)
{
    CloseHandle(reinterpret_cast<HANDLE>(file));
}
