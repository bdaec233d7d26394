// The wire trace's lines, formatted by hand into one fixed buffer: the
// load path neither allocates nor waits for the file.
#include "hostline/wire_trace.h"

#include <cstdio>
#include <cstring>

#include "hostline/wire_trace_file.h"
#include "ports/com_ports.h"
#include "ports/serial_ports.h"

namespace {

constexpr size_t BUFFER_SIZE = 65536;
// The longest line but a device failure's, whose text is cut to fit.
constexpr size_t LINE_MAX = 256;
// The longest host path of a file to load that is kept (Windows' long
// paths); a longer one names no file.
constexpr size_t LOAD_PATH_MAX = 32767;

constexpr char COULD_BE_THE_FILE[] = "could be the file to load; no trace written";
constexpr char THE_PORT_ITSELF[] = "the port itself; no trace written";

// The file the load is to open, as wire_trace_file_to_load named it.
struct FileToLoad {
    bool named;
    // The last element of its name, as the FILENAME line shows it.
    char last_element[1024];
    // "" where the host found none.
    char host_path[LOAD_PATH_MAX + 1];
};

FileToLoad to_load;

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
    // wire_trace_file_whole_write_max's: 0 for no limit.
    size_t whole_write_max;
    void (*write_error)(const char* text, size_t size);
    bool has_origin;
    int64_t origin_ns;
    // Lines found no room: the file's reader fell behind.
    bool lines_left_out;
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

bool is_separator(char c)
{
    return c == '/' || c == '\\';
}

// After the last '/' or '\': both separate folders in the file to load's
// name, and taking both in the trace's path refuses more, never less.
const char* last_element(const char* path)
{
    const char* element = path;
    for (const char* c = path; *c != '\0'; ++c)
        if (is_separator(*c))
            element = c + 1;
    return element;
}

char upper_ascii(char c)
{
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The trace's last element, its ASCII letters upper-cased, against the
// file to load's, which the command line upper-cased already. Whatever
// folders the two name: a case twin in another folder may still be the
// one the load finds.
bool named_as_the_file_to_load(const char* path)
{
    const char* a = last_element(path);
    const char* b = to_load.last_element;
    for (; *a != '\0' && *b != '\0'; ++a, ++b)
        if (upper_ascii(*a) != *b)
            return false;
    return *a == '\0' && *b == '\0';
}

// The device COMn stands for now, as the host line would open it; false
// when it has none.
bool port_device(int com, char* device, size_t size)
{
    ComChoice choice;
    com_choice_of(com, &choice);
    if (com_choice_refusal(com, choice) != nullptr)
        return false;
    if (!usb_name_given(choice.name)) {
        snprintf(device, size, "%s", choice.name);
        return true;
    }
    char reason[256];
    return usb_name_resolve("/", choice.name, device, size, reason, sizeof reason);
}

// Why path must not be the trace, or nullptr. Asked before the file is
// opened: an open alone may create a case twin, or raise a port's modem
// lines.
const char* refusal_of(const char* path)
{
    if (to_load.named && (named_as_the_file_to_load(path) ||
                          (to_load.host_path[0] != '\0' && wire_trace_file_same_file(path, to_load.host_path))))
        return COULD_BE_THE_FILE;
    // Every port, not only the one this run uses: the trace is decided at
    // the machine's start, before any port is chosen.
    for (int com = 1; com <= COM_PORTS; ++com) {
        char device[SERIAL_PATH_SIZE];
        if (port_device(com, device, sizeof device) && wire_trace_file_is_device(path, device))
            return THE_PORT_ITSELF;
    }
    return nullptr;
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
// them; the first line of the run sets time 0. false: no room for the
// line, which is left out.
bool begin_line(int64_t ns)
{
    if (trace.used + LINE_MAX > BUFFER_SIZE) {
        // Only a run that never opens a file fills the buffer while held.
        release();
        wire_trace_flush();
        if (!trace.on)
            return false;
        if (trace.used + LINE_MAX > BUFFER_SIZE) {
            trace.lines_left_out = true;
            return false;
        }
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
    return true;
}

bool begin_note(int64_t ns, int com)
{
    if (!begin_line(ns))
        return false;
    put_text("# COM");
    put_number(static_cast<uint64_t>(com), 1);
    put(' ');
    return true;
}

bool put_byte_line(int64_t ns, const char* direction, uint8_t byte, uint32_t baud)
{
    if (!begin_line(ns))
        return false;
    put_text(direction);
    put(' ');
    put_hex(byte);
    put_text(" @");
    put_number(baud, 1);
    return true;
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

void wire_trace_file_to_load(const char* name, const char* host_path)
{
    to_load.named = true;
    snprintf(to_load.last_element, sizeof to_load.last_element, "%s", last_element(name));
    to_load.host_path[0] = '\0';
    if (host_path != nullptr && strlen(host_path) <= LOAD_PATH_MAX)
        memcpy(to_load.host_path, host_path, strlen(host_path) + 1);
    if (!trace.on)
        return;
    if (const char* refusal = refusal_of(trace.path)) {
        report_failure(refusal);
        wire_trace_file_close(trace.file);
        trace.on = false;
        trace.held = false;
        trace.used = 0;
    }
}

void wire_trace_start(void (*write_error)(const char* text, size_t size))
{
    release();
    wire_trace_finish();
    if (trace.on)
        wire_trace_file_close(trace.file);
    trace.on = false;
    trace.held = false;
    trace.has_origin = false;
    trace.lines_left_out = false;
    trace.used = 0;
    trace.write_error = write_error;
    const char* path = wire_trace_file_path();
    if (path == nullptr)
        return;
    snprintf(trace.path, sizeof trace.path, "%s", path);
    if (const char* refusal = refusal_of(path)) {
        report_failure(refusal);
        return;
    }
    const char* reason = "";
    trace.file = wire_trace_file_open(path, &reason);
    if (trace.file < 0) {
        report_failure(reason);
        return;
    }
    trace.on = true;
    trace.whole_write_max = wire_trace_file_whole_write_max(trace.file);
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
    if (trace.on && put_byte_line(start_ns, "host>inst", byte, baud))
        put('\n');
}

void wire_trace_received(int64_t ns, uint8_t byte, uint32_t baud, bool unread)
{
    if (trace.on && put_byte_line(ns, "inst>host", byte, baud))
        put_text(unread ? " unread\n" : "\n");
}

void wire_trace_event(int64_t ns, int com, WireEvent event)
{
    if (!trace.on)
        return;
    static const char* const TEXT[] = {"opened\n", "in use, raw\n", "given back unused\n", "closed\n"};
    if (begin_note(ns, com))
        put_text(TEXT[event]);
    if (event == WIRE_CLOSED || event == WIRE_GIVEN_BACK)
        release();
}

void wire_trace_line_settings(int64_t ns, int com, uint32_t baud, uint8_t line_control)
{
    if (!trace.on || !begin_note(ns, com))
        return;
    put_number(baud, 1);
    put_text(" baud ");
    put_frame(line_control);
    put('\n');
}

void wire_trace_modem_lines(int64_t ns, int com, bool dtr, bool rts)
{
    if (!trace.on || !begin_note(ns, com))
        return;
    put_text(dtr ? "DTR on" : "DTR off");
    put_text(rts ? " RTS on\n" : " RTS off\n");
}

void wire_trace_device_failure(int64_t ns, int com, const char* device, const char* reason)
{
    if (!trace.on || !begin_note(ns, com))
        return;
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
    // In pieces that end at a line's end, where a pipe takes a piece whole
    // or not at all; the first piece not taken whole ends the flush, and
    // so does the room the console keeps.
    size_t room = wire_trace_file_room(trace.file);
    size_t done = 0;
    while (done < trace.used && done < room) {
        size_t most = trace.used - done;
        if (trace.whole_write_max != 0 && most > trace.whole_write_max)
            most = trace.whole_write_max;
        if (most > room - done)
            most = room - done;
        size_t piece = most;
        if (piece < trace.used - done) {
            while (piece > 0 && trace.buffer[done + piece - 1] != '\n')
                --piece;
            if (piece == 0 && most < room - done)
                piece = most;
            if (piece == 0)
                break;
        }
        const char* reason = "";
        size_t written = 0;
        if (!wire_trace_file_write(trace.file, trace.buffer + done, piece, &written, &reason)) {
            stop(reason);
            return;
        }
        done += written;
        if (written < piece)
            break;
    }
    // What the file did not take waits for the next flush, at the front:
    // lines go out in order, those that find no room are left out.
    trace.used -= done;
    if (trace.used > 0 && done > 0)
        memmove(trace.buffer, trace.buffer + done, trace.used);
}

void wire_trace_finish()
{
    wire_trace_flush();
    if (!trace.on || trace.held)
        return;
    // What the reader has not taken by now stays untaken: the end does not
    // wait for it either.
    if (trace.lines_left_out || trace.used > 0)
        report_failure("the trace fell behind; lines were left out");
    trace.lines_left_out = false;
    trace.used = 0;
}
