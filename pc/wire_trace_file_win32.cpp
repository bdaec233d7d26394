// The wire trace's file on Windows.
#include "pc/wire_trace_file.h"

#include <cstdlib>
#include <windows.h>

namespace {

const char* last_error_text()
{
    // The text lives in one static buffer, so a reason handed out earlier changes at the next
    // failure.
    static char text[256];
    // GetLastError holds the code of the latest failing call, so this has to run before another
    // system call replaces it.
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                  GetLastError(), 0, text, sizeof text, nullptr);
    // The system's text ends in a line break (and often a full stop).
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        --length;
    // The length leaves out the terminator and is therefore below 256, which keeps this index
    // inside the buffer.
    text[length] = '\0';
    return length > 0 ? text : "cannot be written";
}

} // namespace

const char* wire_trace_file_path()
{
    const char* path = getenv("DUMPUTIL_TRACE");
    return path != nullptr && *path != '\0' ? path : nullptr;
}

intptr_t wire_trace_file_open(const char* path, const char** reason)
{
    // Other programs may read the trace while it is being written, but not write to it.
    HANDLE file = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *reason = last_error_text();
        return -1;
    }
    return reinterpret_cast<intptr_t>(file);
}

bool wire_trace_file_write(intptr_t file, const char* data, size_t size, const char** reason)
{
    while (size > 0) {
        DWORD written = 0;
        // WriteFile takes a 32-bit count, so a larger size goes out in pieces of at most 1 GiB.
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
