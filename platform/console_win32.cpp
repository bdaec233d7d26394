#include "platform/host_console.h"

#include <windows.h>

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

} // namespace

// A pipe tells how much it holds but not how much room it has: the write
// itself waits, and the exit's control handler cancels it.
bool host_console_wait_room(int, int)
{
    return true;
}

// Line breaks go out as CR LF, as Windows' own programs write them, to a
// console, a pipe or a file alike; a bare CR (the packet counter's) stays
// bare. WriteFile reaches every kind of standard handle and buffers
// nothing.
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
    size_t written = 0;
    while (written < used) {
        DWORD n = 0;
        BOOL ok = WriteFile(stream, piece + written, static_cast<DWORD>(used - written), &n, nullptr);
        if (!ok || n == 0) {
            // The exit's control handler cancels a write that blocks, as a
            // signal interrupts one on POSIX.
            bool cancelled = !ok && GetLastError() == ERROR_OPERATION_ABORTED;
            size_t out = text_bytes_out(text, written);
            if (out > 0)
                return static_cast<ptrdiff_t>(out);
            return cancelled ? HOST_WRITE_INTERRUPTED : HOST_WRITE_FAILED;
        }
        written += n;
    }
    return static_cast<ptrdiff_t>(taken);
}

// Windows has no signal for a reader that went away: the write fails with
// ERROR_NO_DATA or ERROR_BROKEN_PIPE, and the text is dropped.
void host_console_ignore_broken_pipe() {}
