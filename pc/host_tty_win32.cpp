// The host backend on Windows: each COM port is a communications device
// (DUMPUTIL_COMn, \\.\COMn by default), opened for exclusive use, its DCB
// and time-outs saved and put back at close. Reads never wait: the
// time-outs make ReadFile return at once with what has arrived, looked at
// whenever the machine polls. Event waits on the device (WaitCommEvent,
// overlapped reads) are not used: Wine's complete at once or not at all
// on a pseudo-terminal. Writes are pc/host_tty_transmit_win32.h's, by
// their time on the wire; the program's sleeps are a waitable timer's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pc/host_timer_win32.h"
#include "pc/host_tty_frame_win32.h"
#include "pc/host_tty_transmit_win32.h"
#include "pc/line_backend.h"
#include "pc/ring_buffer.h"

namespace {

// What has arrived and the program has not taken yet.
constexpr size_t QUEUE_SIZE = 4096;
// The driver's own input queue, asked for at commit: the program may look
// away for a wait step, and bytes must not overflow meanwhile.
constexpr DWORD DRIVER_INPUT_QUEUE = 65536;
// The longest a close waits for bytes the device has not sent yet; a device
// that does not take them must not hold the program's end.
constexpr int64_t DRAIN_LIMIT_NS = 500'000'000;
// A Ctrl+C noticed by another thread is seen when a wait step ends: waits
// are cut into steps so that the program still ends promptly.
constexpr int64_t WAIT_STEP_NS = 250'000'000;
// The driver's queue only tells what the host still holds. A USB adapter
// keeps bytes in its own buffer: the line keeps its settings this long
// after the last write, so that the last bytes are not sent at the
// restored speed.
constexpr int64_t SETTLE_NS = 100'000'000;
// The longest one WriteFile may block; the writer tries the rest again.
constexpr DWORD WRITE_LIMIT_MS = 100;
constexpr int64_t STEP_NS = 1'000'000;
// Marks a received byte that came while bytes given to the device were
// still on their way.
constexpr uint16_t BEFORE_SENT = 0x100;

struct HostLine {
    int com;
    HANDLE handle = INVALID_HANDLE_VALUE;
    bool committed;
    bool gone;
    DCB original;
    COMMTIMEOUTS original_timeouts;
    DCB current; // what the device was last given
    char device[MAX_PATH];
    RingBuffer<uint16_t, QUEUE_SIZE> rx; // bytes, with BEFORE_SENT
};

HostLine lines[COM_PORTS];
LARGE_INTEGER clock_origin;
LARGE_INTEGER clock_frequency;
HANDLE sleep_timer;

HostLine& line_of(int com)
{
    return lines[com - 1];
}

bool is_open(const HostLine& line)
{
    return line.handle != INVALID_HANDLE_VALUE;
}

bool active(const HostLine& line)
{
    return is_open(line) && line.committed && !line.gone;
}

// Windows' own text for error, without the line break and final full stop
// it ends with, so that it reads like the POSIX host's reasons.
const char* reason_of(DWORD error)
{
    static char text[512];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    if (length > 0 && text[length - 1] == '.')
        --length;
    if (length == 0)
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    else
        text[length] = '\0';
    return text;
}

// The one place that decides a device is dead. Reported once; afterwards
// the device is gone: nothing is received and what is written is dropped.
// The load then fails by its own time-outs.
void fail_because(int com, const char* reason)
{
    HostLine& line = line_of(com);
    if (line.gone)
        return;
    line.gone = true;
    host_tx_close(com);
    line.rx.clear();
    report_device_failure(com, line.device, reason);
}

void fail(int com, DWORD error)
{
    fail_because(com, reason_of(error));
}

// A line left at another speed or frame would only carry garbage.
void fail_settings(int com, const char* what, DWORD error)
{
    char reason[640];
    snprintf(reason, sizeof reason, "cannot set the line's %s: %s", what, reason_of(error));
    fail_because(com, reason);
}

void refuse(int com, const char* reason)
{
    report_device_failure(com, line_of(com).device, reason);
}

// A write that failed on the writer's thread is reported by the program's.
bool writes_failed(int com)
{
    DWORD error = host_tx_error(com);
    if (error == 0)
        return false;
    fail(com, error);
    return true;
}

void give_back(int com)
{
    HostLine& line = line_of(com);
    host_tx_close(com);
    CloseHandle(line.handle);
    line.handle = INVALID_HANDLE_VALUE;
    line.committed = false;
}

// One call on the device between two of the writer's writes. The return
// value is the call's, its error kept for the caller.
template <typename Call>
bool device_call(int com, Call call)
{
    host_tx_begin_device_call(com, true);
    bool ok = call(line_of(com).handle);
    DWORD error = GetLastError();
    host_tx_end_device_call();
    SetLastError(error);
    return ok;
}

void read_input(int com)
{
    HostLine& line = line_of(com);
    size_t room = QUEUE_SIZE - line.rx.size();
    if (room == 0)
        return;
    // While the writer is inside a write, the device would hold the read
    // until the write ends: the bytes are taken at the next look.
    if (!host_tx_begin_device_call(com, false))
        return;
    // Asked before the read: whatever the read then finds came before the
    // last byte was out. The writer drains the device before the write
    // that empties its queue, so nothing older is taken for an answer.
    DWORD errors = 0;
    COMSTAT status{};
    bool still_sending = host_tx_queued_in_call(com) ||
                         (ClearCommError(line.handle, &errors, &status) && status.cbOutQue > 0);
    uint16_t mark = still_sending ? BEFORE_SENT : 0;
    uint8_t buffer[QUEUE_SIZE];
    DWORD n = 0;
    bool ok = ReadFile(line.handle, buffer, static_cast<DWORD>(room), &n, nullptr) != 0;
    DWORD error = GetLastError();
    host_tx_end_device_call();
    if (!ok) {
        fail(com, error);
        return;
    }
    for (DWORD i = 0; i < n; ++i)
        line.rx.push(static_cast<uint16_t>(buffer[i] | mark));
}

void sleep_ns(int64_t ns)
{
    host_timer_sleep(sleep_timer, ns);
}

bool starts_with(const char* text, const char* prefix)
{
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

// COM10 and above are reachable only as \\.\COMn; the prefix serves all.
const char* device_path(int com)
{
    static char path[MAX_PATH];
    char name[32];
    snprintf(name, sizeof name, "DUMPUTIL_COM%d", com);
    const char* given = getenv(name);
    if (given == nullptr || *given == '\0')
        snprintf(path, sizeof path, "\\\\.\\COM%d", com);
    else if (starts_with(given, "\\\\.\\") || starts_with(given, "\\\\?\\"))
        snprintf(path, sizeof path, "%s", given);
    else
        snprintf(path, sizeof path, "\\\\.\\%s", given);
    return path;
}

// A COM port that is open elsewhere refuses a second open this way.
bool is_com_port(const char* path)
{
    const char* name = path + 4;
    if (_strnicmp(name, "COM", 3) != 0 || name[3] == '\0')
        return false;
    for (const char* p = name + 3; *p; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

bool host_probe(int com)
{
    HostLine& line = line_of(com);
    snprintf(line.device, sizeof line.device, "%s", device_path(com));
    line.committed = false;
    line.gone = false;
    line.rx.clear();
    // Share mode 0: nobody else opens the port while we hold it.
    HANDLE handle = CreateFileA(line.device, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        char reason[640];
        if (error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && is_com_port(line.device)))
            snprintf(reason, sizeof reason, "%s (in use by another program)", reason_of(error));
        else
            snprintf(reason, sizeof reason, "%s", reason_of(error));
        refuse(com, reason);
        return false;
    }
    line.original.DCBlength = sizeof line.original;
    // Wine opens a port whose mapping points at nothing and fails only when
    // its settings are read or set: the settings given back as they are (a
    // change of nothing) find that out while the open can still be refused.
    if (!GetCommState(handle, &line.original) || !GetCommTimeouts(handle, &line.original_timeouts) ||
        !SetCommState(handle, &line.original)) {
        DWORD error = GetLastError();
        CloseHandle(handle);
        refuse(com, reason_of(error));
        return false;
    }
    line.handle = handle;
    return true;
}

void host_commit(int com)
{
    HostLine& line = line_of(com);
    line.committed = true;
    DCB dcb = line.original;
    host_comm_raw_dcb(&dcb);
    if (!SetCommState(line.handle, &dcb)) {
        fail(com, GetLastError());
        return;
    }
    line.current = dcb;
    // Reads take what has arrived and return at once; a write that the
    // device does not take within its limit returns with what it took.
    COMMTIMEOUTS timeouts = {MAXDWORD, 0, 0, 0, WRITE_LIMIT_MS};
    if (!SetCommTimeouts(line.handle, &timeouts)) {
        fail(com, GetLastError());
        return;
    }
    // Only a recommendation: a driver that keeps its own size is used as it is.
    SetupComm(line.handle, DRIVER_INPUT_QUEUE, static_cast<DWORD>(QUEUE_SIZE));
    DWORD error = host_tx_open(com, line.handle);
    if (error != 0) {
        char reason[640];
        snprintf(reason, sizeof reason, "cannot start the transmitter's thread: %s", reason_of(error));
        fail_because(com, reason);
    }
}

void host_release(int com)
{
    if (is_open(line_of(com)))
        give_back(com);
}

int64_t remaining(int64_t deadline)
{
    return deadline - host_clock_ns();
}

// The driver still holds bytes, or those written have not had their line
// time yet: a UART's driver counts only bytes not yet in the chip's FIFO.
bool device_still_sending(int com)
{
    if (host_tx_wire_end_ns(com) > host_clock_ns())
        return true;
    if (!host_tx_begin_device_call(com, false))
        return true;
    DWORD errors = 0;
    COMSTAT status{};
    bool pending = ClearCommError(line_of(com).handle, &errors, &status) && status.cbOutQue > 0;
    host_tx_end_device_call();
    return pending;
}

bool host_drain(int com)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return false;
    int64_t deadline = host_clock_ns() + DRAIN_LIMIT_NS;
    // By the close every byte's time has come.
    host_tx_flush(com);
    while (active(line) && !writes_failed(com) && !host_tx_idle(com) && remaining(deadline) > 0)
        sleep_ns(STEP_NS);
    // FlushFileBuffers could wait for ever on a device that does not send;
    // the output queue is watched instead, within the same limit.
    bool waited = false;
    while (active(line) && device_still_sending(com) && remaining(deadline) > 0) {
        waited = true;
        sleep_ns(STEP_NS);
    }
    int64_t last_write = host_tx_last_write_ns(com);
    if (last_write > 0) {
        int64_t settled = last_write + SETTLE_NS;
        while (active(line) && host_clock_ns() < settled)
            sleep_ns(settled - host_clock_ns());
    }
    return waited || !host_tx_idle(com);
}

bool host_sent(int com)
{
    HostLine& line = line_of(com);
    if (!active(line) || writes_failed(com))
        return true;
    return host_tx_idle(com) && !device_still_sending(com);
}

void host_close(int com, bool)
{
    HostLine& line = line_of(com);
    if (!is_open(line))
        return;
    host_tx_close(com);
    bool restored = SetCommState(line.handle, &line.original) &&
                    SetCommTimeouts(line.handle, &line.original_timeouts);
    if (!restored && !line.gone)
        fail(com, GetLastError());
    give_back(com);
}

void host_line_settings(int com, uint32_t baud, uint8_t line_control)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return;
    // The frame first, at the speed the line has, so that a refusal names
    // what was refused.
    DCB dcb = line.current;
    host_comm_frame_dcb(line_control, &dcb);
    if (!device_call(com, [&](HANDLE handle) { return SetCommState(handle, &dcb) != 0; })) {
        fail_settings(com, "data bits, parity and stop bits", GetLastError());
        return;
    }
    line.current = dcb;
    // Any rate, 28 800 included: Windows hands it to the driver as it is.
    dcb.BaudRate = baud;
    if (!device_call(com, [&](HANDLE handle) { return SetCommState(handle, &dcb) != 0; })) {
        char speed[32];
        snprintf(speed, sizeof speed, "speed to %u baud", static_cast<unsigned>(baud));
        fail_settings(com, speed, GetLastError());
        return;
    }
    line.current = dcb;
}

void host_modem_lines(int com, bool dtr, bool rts)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return;
    // A device without modem lines (a pseudo-terminal under Wine) is used
    // all the same.
    device_call(com, [&](HANDLE handle) {
        EscapeCommFunction(handle, dtr ? SETDTR : CLRDTR);
        EscapeCommFunction(handle, rts ? SETRTS : CLRRTS);
        return true;
    });
}

void host_send(int com, uint8_t byte, int64_t start_ns, int64_t end_ns)
{
    HostLine& line = line_of(com);
    if (!active(line) || writes_failed(com))
        return;
    if (!host_tx_put(com, byte, start_ns, end_ns - start_ns))
        fail_because(com, "the device takes no more bytes");
}

int host_take_byte(int com, int64_t, bool* before_sent)
{
    HostLine& line = line_of(com);
    if (line.rx.empty())
        return -1;
    uint16_t item = line.rx.pop();
    *before_sent = (item & BEFORE_SENT) != 0;
    return item & 0xFF;
}

void host_discard_input(int com)
{
    HostLine& line = line_of(com);
    if (!active(line))
        return;
    line.rx.clear();
    // Also what the driver holds and has not handed over yet.
    if (!device_call(com, [](HANDLE handle) { return PurgeComm(handle, PURGE_RXCLEAR) != 0; }))
        fail(com, GetLastError());
}

void host_poll()
{
    for (int com = 1; com <= COM_PORTS; ++com)
        if (active(line_of(com)) && !writes_failed(com))
            read_input(com);
}

// Received bytes are looked for when the machine polls, before and after
// each step; the writer sends meanwhile on its own.
void host_sleep_until(int64_t deadline_ns)
{
    int64_t timeout = deadline_ns - host_clock_ns();
    sleep_ns(timeout < WAIT_STEP_NS ? timeout : WAIT_STEP_NS);
}

int64_t host_wall_clock_ms()
{
    // 100 ns steps since 1601; the Unix epoch is 11 644 473 600 s later.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    int64_t steps = (static_cast<int64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    return (steps - 116'444'736'000'000'000LL) / 10'000;
}

// The line breaks of the platform's own programs: CR LF.
void host_write_error(const char* text, size_t size)
{
    HANDLE error_output = GetStdHandle(STD_ERROR_HANDLE);
    size_t start = 0;
    for (size_t i = 0; i <= size; ++i) {
        if (i < size && text[i] != '\n')
            continue;
        DWORD written = 0;
        if (i > start)
            WriteFile(error_output, text + start, static_cast<DWORD>(i - start), &written, nullptr);
        if (i < size)
            WriteFile(error_output, "\r\n", 2, &written, nullptr);
        start = i + 1;
    }
}

void host_reset()
{
    QueryPerformanceFrequency(&clock_frequency);
    QueryPerformanceCounter(&clock_origin);
    if (sleep_timer == nullptr)
        sleep_timer = host_timer_create();
    for (int com = 1; com <= COM_PORTS; ++com) {
        HostLine& line = line_of(com);
        line.com = com;
        line.handle = INVALID_HANDLE_VALUE;
        line.committed = false;
        line.gone = false;
        line.rx.clear();
        host_tx_close(com);
    }
}

} // namespace

int64_t host_clock_ns()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t ticks = now.QuadPart - clock_origin.QuadPart;
    int64_t frequency = clock_frequency.QuadPart > 0 ? clock_frequency.QuadPart : 1;
    // In two parts: ticks times 10^9 would overflow after minutes.
    return ticks / frequency * 1'000'000'000LL + ticks % frequency * 1'000'000'000LL / frequency;
}

// The port as the program names it, and what chose it, for the messages
// that name it.
void host_describe_device(int com, char* text, size_t size)
{
    char name[32];
    snprintf(name, sizeof name, "DUMPUTIL_COM%d", com);
    const char* given = getenv(name);
    if (given == nullptr || *given == '\0')
        snprintf(text, size, "%s, the default", device_path(com));
    else
        snprintf(text, size, "%s, set by %s", device_path(com), name);
}

const LineBackend host_line_backend = {
    .now_ns = host_clock_ns,
    .probe = host_probe,
    .commit = host_commit,
    .release = host_release,
    .drain = host_drain,
    .close = host_close,
    .line_settings = host_line_settings,
    .modem_lines = host_modem_lines,
    .send = host_send,
    .sent = host_sent,
    .take_byte = host_take_byte,
    .discard_input = host_discard_input,
    .poll = host_poll,
    .sleep_until = host_sleep_until,
    .reset = host_reset,
    .write_error = host_write_error,
    .wall_clock_ms = host_wall_clock_ms,
    .holds_host_devices = true,
    .describe_device = host_describe_device,
};

const LineBackend* machine_default_backend()
{
    return &host_line_backend;
}
