#include "platform/stdio_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <io.h>
#include <windows.h>

#include "platform/wide_text_win32.h"

namespace {

constexpr DWORD READ_BYTES = 4096;

HANDLE console = INVALID_HANDLE_VALUE;
HANDLE copier = nullptr;
bool redirected[3]; // by descriptor: standard output and error

bool is_console(HANDLE stream)
{
    DWORD mode = 0;
    return GetConsoleMode(stream, &mode) != 0;
}

// How many of the size bytes make whole UTF-8 characters; the rest waits
// for the next read.
size_t whole_characters(const char* bytes, size_t size)
{
    size_t start = size;
    while (start > 0 && size - start < 4 && (static_cast<unsigned char>(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return size;
    unsigned char lead = static_cast<unsigned char>(bytes[start - 1]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return size - (start - 1) >= length ? size : start - 1;
}

void write_wide(const char* bytes, size_t size)
{
    static wchar_t wide[READ_BYTES + 4];
    if (size == 0)
        return;
    int units = MultiByteToWideChar(CP_UTF8, 0, bytes, static_cast<int>(size), wide, READ_BYTES + 4);
    DWORD done = 0;
    for (DWORD at = 0; units > 0 && at < static_cast<DWORD>(units); at += done)
        if (!WriteConsoleW(console, wide + at, static_cast<DWORD>(units) - at, &done, nullptr) || done == 0)
            return;
}

// The program's text, from the pipe that stands for standard output and
// error, onto the console.
DWORD WINAPI copy_to_console(void* pipe)
{
    HANDLE from = static_cast<HANDLE>(pipe);
    char bytes[READ_BYTES + 4];
    size_t held = 0;
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(from, bytes + held, READ_BYTES, &n, nullptr) || n == 0)
            break;
        held += n;
        size_t whole = whole_characters(bytes, held);
        write_wide(bytes, whole);
        std::memmove(bytes, bytes + whole, held - whole);
        held -= whole;
    }
    write_wide(bytes, held);
    CloseHandle(from);
    return 0;
}

// The last text is on the console before the program ends: the pipe's
// writers close, and the copier reads to its end.
void finish_copying()
{
    std::fflush(stdout);
    std::fflush(stderr);
    for (int fd : {1, 2})
        if (redirected[fd])
            _close(fd);
    if (copier != nullptr)
        WaitForSingleObject(copier, INFINITE);
}

} // namespace

// The C runtime writes the bytes it is given to a console, which decodes
// them in its code page. Where standard output or error is a console, both
// go into one pipe instead, unbuffered, so that their order stays as on a
// console, and a thread of this program hands the text on as UTF-16. A
// stream that is a file or a pipe keeps it as it is.
void stdio_text_as_utf8()
{
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    bool out_console = is_console(out);
    bool err_console = is_console(err);
    if (!out_console && !err_console)
        return;
    // The C runtime closes the console's handle when another takes its
    // descriptor: the copier writes to a handle of its own.
    if (!DuplicateHandle(GetCurrentProcess(), out_console ? out : err, GetCurrentProcess(), &console, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
        return;
    HANDLE read_end, write_end;
    if (!CreatePipe(&read_end, &write_end, nullptr, 0)) {
        CloseHandle(console);
        return;
    }
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(write_end), _O_WRONLY | _O_BINARY);
    if (fd < 0) {
        CloseHandle(read_end);
        CloseHandle(write_end);
        CloseHandle(console);
        return;
    }
    // The copier runs before any text goes into the pipe: a pipe that
    // nobody reads would hold the program once full. A Win32 thread, as
    // std::thread would link the POSIX thread library in.
    copier = CreateThread(nullptr, 0, copy_to_console, read_end, 0, nullptr);
    if (copier == nullptr) {
        _close(fd);
        CloseHandle(read_end);
        CloseHandle(console);
        return;
    }
    std::fflush(stdout);
    std::fflush(stderr);
    // A process has one console: when both streams show it, both go
    // through the pipe, in the order printed.
    if (out_console && _dup2(fd, 1) == 0) {
        setvbuf(stdout, nullptr, _IONBF, 0);
        redirected[1] = true;
    }
    if (err_console && _dup2(fd, 2) == 0)
        redirected[2] = true;
    _close(fd);
    std::atexit(finish_copying);
}
