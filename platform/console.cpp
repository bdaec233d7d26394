#include "platform/console.h"

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "platform/host_console.h"
#include "platform/termination.h"

namespace {

// One line of output is formatted here and written out whenever it fills,
// so that a file name of any length prints whole without allocation.
char out_buffer[4096];
size_t out_used;
int out_fd;
bool broken_pipe_ignored;
const ConsoleHost* text_host = &host_console;

// How long one wait for a stream to take text lasts: a Ctrl+C typed on the
// keyboard, which no signal announces, is seen within it.
constexpr int ROOM_WAIT_MS = 100;
// The program is on its way out: a stream gets one wait, no more.
bool ending;
// A break waits while the stream takes nothing: what is left of the text
// is dropped, and the break runs once the text's formatting is done.
bool break_due;
// A heading was the last text on standard output (con_heading).
bool heading_open;

// A write is made only once the stream has room, so that a stream that
// takes nothing (a full pipe that nobody reads) holds the program in a
// wait it can leave: a signal that ends the program ends it, a break runs,
// and on the way out the text is dropped. Text that flows goes out whole
// and unchanged.
void write_all(int fd, const char* data, size_t size)
{
    while (size > 0 && !break_due) {
        if (!text_host->wait_room(fd, ROOM_WAIT_MS)) {
            if (ending)
                return;
            exit_check_termination();
            if (kbd_break_waiting())
                break_due = true;
            continue;
        }
        ptrdiff_t n = text_host->write(fd, data, size);
        if (n == HOST_WRITE_INTERRUPTED) {
            exit_check_termination();
            continue;
        }
        if (n < 0)
            return; // a closed or failed stream: the text is lost, the run goes on
        data += n;
        size -= static_cast<size_t>(n);
    }
}

void flush_out()
{
    write_all(out_fd, out_buffer, out_used);
    out_used = 0;
}

void put_bytes(const char* data, size_t size)
{
    while (size > 0) {
        if (out_used == sizeof out_buffer)
            flush_out();
        size_t room = sizeof out_buffer - out_used;
        size_t take = size < room ? size : room;
        std::memcpy(out_buffer + out_used, data, take);
        out_used += take;
        data += take;
        size -= take;
    }
}

bool is_flag(char c)
{
    return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0';
}

// Formats one conversion. Without 'l' the argument is an int shown as a
// 16-bit value, as the program's integers are 16 bits wide; with 'l' only
// the low 32 bits count.
const char* put_conversion(const char* spec, va_list* args)
{
    char piece_format[32];
    size_t length = 0;
    piece_format[length++] = '%';
    const char* p = spec;
    while (*p && (is_flag(*p) || (*p >= '0' && *p <= '9') || *p == '.')) {
        if (length < sizeof piece_format - 3)
            piece_format[length++] = *p;
        ++p;
    }
    bool is_long = false;
    while (*p == 'l' || *p == 'h') {
        is_long = is_long || *p == 'l';
        ++p;
    }
    char conversion = *p;
    if (conversion == '\0')
        return p;
    ++p;

    char piece[512];
    int n = 0;
    switch (conversion) {
    case 'd':
    case 'i':
        piece_format[length++] = 'd';
        piece_format[length] = '\0';
        if (is_long)
            n = std::snprintf(piece, sizeof piece, piece_format,
                              static_cast<int>(static_cast<int32_t>(va_arg(*args, long))));
        else
            n = std::snprintf(piece, sizeof piece, piece_format,
                              static_cast<int>(static_cast<int16_t>(va_arg(*args, int))));
        break;
    case 'u':
    case 'x':
    case 'X':
    case 'o':
        piece_format[length++] = conversion;
        piece_format[length] = '\0';
        if (is_long)
            n = std::snprintf(piece, sizeof piece, piece_format,
                              static_cast<unsigned>(static_cast<uint32_t>(va_arg(*args, unsigned long))));
        else
            n = std::snprintf(piece, sizeof piece, piece_format,
                              static_cast<unsigned>(static_cast<uint16_t>(va_arg(*args, int))));
        break;
    case 'c':
        piece_format[length++] = 'c';
        piece_format[length] = '\0';
        n = std::snprintf(piece, sizeof piece, piece_format, static_cast<char>(va_arg(*args, int)));
        break;
    case 's': {
        const char* text = va_arg(*args, const char*);
        if (length == 1) {
            put_bytes(text, std::strlen(text));
            return p;
        }
        piece_format[length++] = 's';
        piece_format[length] = '\0';
        n = std::snprintf(piece, sizeof piece, piece_format, text);
        break;
    }
    case '%':
        piece[0] = '%';
        n = 1;
        break;
    default: // not a conversion the program uses: shown as written
        put_bytes(spec - 1, static_cast<size_t>(p - spec + 1));
        return p;
    }
    if (n > 0)
        put_bytes(piece, static_cast<size_t>(n) < sizeof piece ? static_cast<size_t>(n) : sizeof piece - 1);
    return p;
}

void print(int fd, const char* format, va_list* args)
{
    if (!broken_pipe_ignored) {
        // A reader that went away must not kill the program before it has
        // restored the port.
        text_host->ignore_broken_pipe();
        broken_pipe_ignored = true;
    }
    if (heading_open) {
        heading_open = false;
        if (fd != 1 || format[0] != '\n') {
            out_fd = 1;
            out_used = 0;
            put_bytes("\n", 1);
            flush_out();
        }
    }
    out_fd = fd;
    out_used = 0;
    const char* p = format;
    while (*p) {
        const char* text = p;
        while (*p && *p != '%')
            ++p;
        put_bytes(text, static_cast<size_t>(p - text));
        if (*p == '%')
            p = put_conversion(p + 1, args);
    }
    flush_out();
    if (break_due) {
        break_due = false;
        kbd_take_break();
    }
}

} // namespace

void con_printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(1, format, &args);
    va_end(args);
}

void con_eprintf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    print(2, format, &args);
    va_end(args);
}

void con_heading(const char* text)
{
    con_printf("%s", text);
    heading_open = true;
}

// Written directly and once: the console's own write may be what a signal
// interrupted, and the program may be on its way out.
void con_end_heading_line()
{
    if (!heading_open)
        return;
    heading_open = false;
    if (text_host->wait_room(1, ROOM_WAIT_MS))
        text_host->write(1, "\n", 1);
}

void con_end_waits()
{
    ending = true;
}

const ConsoleHost host_console = {host_console_wait_room, host_console_write, host_console_ignore_broken_pipe};

void con_use_host(const ConsoleHost* host)
{
    text_host = host;
}
