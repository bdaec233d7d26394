#include "platform/host_console.h"

#include <windows.h>

#include "platform/wide_text_win32.h"

namespace {

// Room for one piece of text with its line breaks doubled.
constexpr size_t PIECE_BYTES = 1024;

HANDLE standard_handle(int fd)
{
    if (fd == 1)
        return GetStdHandle(STD_OUTPUT_HANDLE);
    if (fd == 2)
        return GetStdHandle(STD_ERROR_HANDLE);
    return INVALID_HANDLE_VALUE;
}

// How many bytes of text went out whole when the first `written` bytes of
// its translation did; a line break counts once both its bytes are out.
size_t text_bytes_out(const char* text, size_t written)
{
    size_t taken = 0;
    size_t out = 0;
    for (;;) {
        size_t next = out + (text[taken] == '\n' ? 2 : 1);
        if (next > written)
            return taken;
        out = next;
        ++taken;
    }
}

// Whether stream is a console, which shows UTF-16 text as written; a file
// or a pipe takes the bytes, UTF-8.
bool is_console(HANDLE stream)
{
    DWORD mode = 0;
    return GetConsoleMode(stream, &mode) != 0;
}

// How many bytes of the UTF-8 text made the first `wide` UTF-16 characters.
size_t utf8_bytes_of_wide(const char* text, size_t size, size_t wide)
{
    size_t bytes = 0;
    while (bytes < size && wide > 0) {
        size_t sequence = 1;
        while (bytes + sequence < size && (static_cast<unsigned char>(text[bytes + sequence]) & 0xC0) == 0x80)
            ++sequence;
        size_t units = wide_length_of_utf8(text + bytes, sequence);
        if (units > wide)
            break;
        wide -= units;
        bytes += sequence;
    }
    return bytes;
}

// One write of the translated text: to a console as UTF-16, since a
// console shows bytes in its own code page (the OEM one: "é" as "Θ");
// elsewhere as the bytes. How many bytes went out, or -1 with the error.
ptrdiff_t write_piece(HANDLE stream, bool console, const char* piece, size_t size, DWORD* error)
{
    if (console) {
        wchar_t wide[PIECE_BYTES];
        size_t units = wide_length_of_utf8(piece, size);
        if (units == 0 || units > PIECE_BYTES ||
            MultiByteToWideChar(CP_UTF8, 0, piece, static_cast<int>(size), wide, PIECE_BYTES) <= 0) {
            *error = GetLastError();
            return -1;
        }
        DWORD n = 0;
        if (!WriteConsoleW(stream, wide, static_cast<DWORD>(units), &n, nullptr) || n == 0) {
            *error = GetLastError();
            return -1;
        }
        return static_cast<ptrdiff_t>(utf8_bytes_of_wide(piece, size, n));
    }
    DWORD n = 0;
    if (!WriteFile(stream, piece, static_cast<DWORD>(size), &n, nullptr) || n == 0) {
        *error = n == 0 ? GetLastError() : 0;
        return -1;
    }
    return static_cast<ptrdiff_t>(n);
}

} // namespace

// A pipe tells how much it holds but not how much room it has: the write
// itself waits, and the exit's control handler cancels it.
bool host_console_wait_room(int, int)
{
    return true;
}

// Line breaks go out as CR LF, as Windows' own programs write them, to a
// console, a pipe or a file alike; a bare CR (the packet counter's) stays
// bare. WriteConsoleW and WriteFile buffer nothing.
ptrdiff_t host_console_write(int fd, const char* text, size_t size)
{
    HANDLE stream = standard_handle(fd);
    if (stream == nullptr || stream == INVALID_HANDLE_VALUE)
        return HOST_WRITE_FAILED;
    char piece[PIECE_BYTES];
    size_t taken = 0;
    size_t used = 0;
    while (taken < size && used + 2 <= sizeof piece) {
        if (text[taken] == '\n')
            piece[used++] = '\r';
        piece[used++] = text[taken++];
    }
    // A character is never cut at the piece's end: the next piece takes
    // it whole.
    size_t whole = taken;
    while (whole > 0 && whole < size && (static_cast<unsigned char>(text[whole]) & 0xC0) == 0x80)
        --whole;
    if (whole > 0) {
        used -= taken - whole;
        taken = whole;
    }
    bool console = is_console(stream);
    size_t written = 0;
    while (written < used) {
        DWORD error = 0;
        ptrdiff_t n = write_piece(stream, console, piece + written, used - written, &error);
        if (n <= 0) {
            // The exit's control handler cancels a write that blocks, as a
            // signal interrupts one on POSIX.
            bool cancelled = error == ERROR_OPERATION_ABORTED;
            size_t out = text_bytes_out(text, written);
            if (out > 0)
                return static_cast<ptrdiff_t>(out);
            return cancelled ? HOST_WRITE_INTERRUPTED : HOST_WRITE_FAILED;
        }
        written += static_cast<size_t>(n);
    }
    return static_cast<ptrdiff_t>(taken);
}
// Windows has no signal for a reader that went away: the write fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, and the text is dropped.
void host_console_ignore_broken_pipe() {}
