// The wire trace's lines, formatted by hand into one fixed buffer: the
// load path neither allocates nor waits for the file.
#include "hostline/wire_trace.h"

#include <cstdio>

#include "hostline/wire_trace_file.h"

namespace {

constexpr size_t BUFFER_SIZE = 65536;
// The longest line but a device failure's, whose text is cut to fit.
constexpr size_t LINE_MAX = 256;

struct WireTrace {
    bool on;
    // On a file on a disk that may be the one to be loaded: not emptied,
    // not written yet.
    bool held;
    uint64_t volume;
    uint64_t index;
    // The path as named, kept: the environment may change meanwhile. The
    // messages say as much of it as a line holds.
    char path[1000];
    intptr_t file;
    void (*write_error)(const char* text, size_t size);
    bool has_origin;
    int64_t origin_ns;
    size_t used;
    char buffer[BUFFER_SIZE];
};

WireTrace trace;

void report_failure(const char* reason)
{
    static char line[1024];
    int length = snprintf(line, sizeof line, "dumputil: DUMPUTIL_TRACE: %s: %s\n", trace.path, reason);
    if (length <= 0)
        return;
    size_t size = static_cast<size_t>(length) < sizeof line ? static_cast<size_t>(length) : sizeof line - 1;
    if (size == sizeof line - 1)
        line[size - 1] = '\n';
    trace.write_error(line, size);
}

// Once the file fails the trace is off for the run: one report, and the
// run goes on as without it.
void stop(const char* reason)
{
    report_failure(reason);
    wire_trace_file_close(trace.file);
    trace.on = false;
    trace.used = 0;
}

// The file is not the one being loaded: from now on it is the trace's.
void release()
{
    if (!trace.on || !trace.held)
        return;
    trace.held = false;
    const char* reason = "";
    if (!wire_trace_file_empty(trace.file, &reason))
        stop(reason);
}

void put(char c)
{
    trace.buffer[trace.used++] = c;
}

void put_text(const char* text)
{
    while (*text != '\0')
        put(*text++);
}

// Right-aligned in width characters (at least its digits).
void put_number(uint64_t value, int width)
{
    char digits[20];
    int count = 0;
    do {
        digits[count++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    for (int i = count; i < width; ++i)
        put(' ');
    while (count > 0)
        put(digits[--count]);
}

void put_hex(uint8_t byte)
{
    constexpr char HEX[] = "0123456789ABCDEF";
    put(HEX[byte >> 4]);
    put(HEX[byte & 0x0F]);
}

// Milliseconds with three decimals in twelve characters, as q7sim writes
// them; the first line of the run sets time 0.
void begin_line(int64_t ns)
{
    if (trace.used + LINE_MAX > BUFFER_SIZE) {
        // Only a run that never opens a file fills the buffer while held.
        release();
        wire_trace_flush();
    }
    if (!trace.has_origin) {
        trace.has_origin = true;
        trace.origin_ns = ns;
    }
    int64_t us = ns > trace.origin_ns ? (ns - trace.origin_ns) / 1000 : 0;
    put_number(static_cast<uint64_t>(us / 1000), 8);
    put('.');
    put(static_cast<char>('0' + us / 100 % 10));
    put(static_cast<char>('0' + us / 10 % 10));
    put(static_cast<char>('0' + us % 10));
    put(' ');
}

void begin_note(int64_t ns, int com)
{
    begin_line(ns);
    put_text("# COM");
    put_number(static_cast<uint64_t>(com), 1);
    put(' ');
}

void put_byte_line(int64_t ns, const char* direction, uint8_t byte, uint32_t baud)
{
    begin_line(ns);
    put_text(direction);
    put(' ');
    put_hex(byte);
    put_text(" @");
    put_number(baud, 1);
}

// As a terminal program names a frame: 8N1, 7E2, 5O1.5.
void put_frame(uint8_t line_control)
{
    int word_bits = 5 + (line_control & 0x03);
    put(static_cast<char>('0' + word_bits));
    char parity = 'N';
    if (line_control & 0x08) {
        bool even = (line_control & 0x10) != 0;
        if (line_control & 0x20)
            parity = even ? 'S' : 'M';
        else
            parity = even ? 'E' : 'O';
    }
    put(parity);
    put_text((line_control & 0x04) == 0 ? "1" : word_bits == 5 ? "1.5" : "2");
    if (line_control & 0x40)
        put_text(" break");
}

} // namespace

void wire_trace_start(void (*write_error)(const char* text, size_t size))
{
    release();
    wire_trace_flush();
    if (trace.on)
        wire_trace_file_close(trace.file);
    trace.on = false;
    trace.held = false;
    trace.has_origin = false;
    trace.used = 0;
    trace.write_error = write_error;
    const char* path = wire_trace_file_path();
    if (path == nullptr)
        return;
    snprintf(trace.path, sizeof trace.path, "%s", path);
    const char* reason = "";
    trace.file = wire_trace_file_open(path, &reason);
    if (trace.file < 0) {
        report_failure(reason);
        return;
    }
    trace.on = true;
    // A pipe or a device cannot be a file to be loaded.
    trace.held = wire_trace_file_identity(trace.file, &trace.volume, &trace.index);
}

bool wire_trace_on()
{
    return trace.on;
}

void wire_trace_loaded_file(uint64_t volume, uint64_t index)
{
    if (!trace.on || !trace.held)
        return;
    if (volume != trace.volume || index != trace.index) {
        release();
        return;
    }
    report_failure("the file being loaded; the load goes on without a trace");
    wire_trace_file_close(trace.file);
    trace.on = false;
    trace.held = false;
    trace.used = 0;
}

void wire_trace_no_loaded_file()
{
    release();
}

void wire_trace_sent(int64_t start_ns, uint8_t byte, uint32_t baud)
{
    if (!trace.on)
        return;
    put_byte_line(start_ns, "host>inst", byte, baud);
    put('\n');
}

void wire_trace_received(int64_t ns, uint8_t byte, uint32_t baud, bool unread)
{
    if (!trace.on)
        return;
    put_byte_line(ns, "inst>host", byte, baud);
    put_text(unread ? " unread\n" : "\n");
}

void wire_trace_event(int64_t ns, int com, WireEvent event)
{
    if (!trace.on)
        return;
    static const char* const TEXT[] = {"opened\n", "in use, raw\n", "given back unused\n", "closed\n"};
    begin_note(ns, com);
    put_text(TEXT[event]);
    if (event == WIRE_CLOSED || event == WIRE_GIVEN_BACK)
        release();
}

void wire_trace_line_settings(int64_t ns, int com, uint32_t baud, uint8_t line_control)
{
    if (!trace.on)
        return;
    begin_note(ns, com);
    put_number(baud, 1);
    put_text(" baud ");
    put_frame(line_control);
    put('\n');
}

void wire_trace_modem_lines(int64_t ns, int com, bool dtr, bool rts)
{
    if (!trace.on)
        return;
    begin_note(ns, com);
    put_text(dtr ? "DTR on" : "DTR off");
    put_text(rts ? " RTS on\n" : " RTS off\n");
}

void wire_trace_device_failure(int64_t ns, int com, const char* device, const char* reason)
{
    if (!trace.on)
        return;
    begin_note(ns, com);
    // Cut to the line's room: the full text is on the error output.
    size_t end = trace.used + LINE_MAX - 32;
    const char* const parts[] = {device, ": ", reason};
    for (const char* text : parts)
        for (; *text != '\0' && trace.used < end; ++text)
            put(*text == '\n' ? ' ' : *text);
    put('\n');
}

void wire_trace_flush()
{
    if (!trace.on || trace.held || trace.used == 0)
        return;
    const char* reason = "";
    if (!wire_trace_file_write(trace.file, trace.buffer, trace.used, &reason)) {
        stop(reason);
        return;
    }
    trace.used = 0;
}
