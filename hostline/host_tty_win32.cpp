// The host backend on Windows: each COM port is a communications device
// (DUMPUTIL_COMn, a port's name or an adapter's usb: name, \\.\COMn by
// default), opened for exclusive use, its DCB and time-outs saved and put
// back at close. Reads never wait: the time-outs make ReadFile return at
// once with what has arrived, looked at whenever the machine polls. Event
// waits on the device (WaitCommEvent, overlapped reads) are not used:
// Wine's complete at once or not at all on a pseudo-terminal. Writes are
// hostline/host_tty_transmit_win32.h's, by their time on the wire; the
// program's sleeps are a waitable timer's.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hostline/host_line.h"
#include "hostline/host_timer_win32.h"
#include "hostline/host_tty_frame_win32.h"
#include "hostline/host_tty_transmit_win32.h"
#include "ports/system_message_win32.h"
#include "ports/com_device_ids.h"
#include "ports/serial_ports.h"

namespace {

// The size asked of the driver's output queue: the transmitter's own.
constexpr DWORD DRIVER_OUTPUT_QUEUE = 4096;
// The driver's own input queue, asked for at commit: the program may look
// away for a wait step, and bytes must not overflow meanwhile.
constexpr DWORD DRIVER_INPUT_QUEUE = 65536;
// A Ctrl+C noticed by another thread is seen when a wait step ends: waits
// are cut into steps so that the program still ends promptly.
constexpr int64_t WAIT_STEP_NS = 250'000'000;
// The longest one WriteFile may block; the writer tries the rest again.
constexpr DWORD WRITE_LIMIT_MS = 100;

struct HostLine : HostLineCommon {
    HANDLE handle = INVALID_HANDLE_VALUE;
    DCB original;
    COMMTIMEOUTS original_timeouts;
    DCB current; // what the device was last given
    char device[2 * MAX_PATH]; // as the messages name it
    char path[MAX_PATH];       // what is opened
    char resolved[SERIAL_NAME_SIZE]; // the port a usb: name stands for, or ""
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
    return host_line_active(line.com);
}

// Windows' own text for error, as the POSIX host words its reasons.
const char* reason_of(DWORD error)
{
    static char text[512];
    if (system_message(error, text, sizeof text) == nullptr)
        snprintf(text, sizeof text, "error %lu", static_cast<unsigned long>(error));
    return text;
}

void fail(int com, DWORD error)
{
    host_fail_because(com, reason_of(error));
}

void fail_settings(int com, const char* what, DWORD error)
{
    host_fail_settings(com, what, reason_of(error));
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

// The number of bytes read. With wait_for_writer, a write in progress is
// waited for (a flush must take in what is there).
size_t read_input(int com, bool wait_for_writer = false)
{
    HostLine& line = line_of(com);
    size_t room = host_line_room(com);
    if (room == 0)
        return 0;
    // While the writer is inside a write, the device would hold the read
    // until the write ends: the bytes are taken at the next look.
    if (!host_tx_begin_device_call(com, wait_for_writer))
        return 0;
    // Asked before the read: whatever the read then finds came before the
    // last byte was out. The writer counts what the device holds before
    // the write that empties its queue, so nothing older is taken for an
    // answer.
    DWORD errors = 0;
    COMSTAT status{};
    bool still_sending = host_tx_queued_in_call(com) ||
                         (ClearCommError(line.handle, &errors, &status) && status.cbOutQue > 0);
    uint8_t buffer[HOST_RX_QUEUE_SIZE];
    DWORD n = 0;
    bool ok = ReadFile(line.handle, buffer, static_cast<DWORD>(room), &n, nullptr) != 0;
    DWORD error = GetLastError();
    size_t unheard = ok && n > 0 ? host_tx_unheard_in_call(com, n) : 0;
    host_tx_end_device_call();
    if (!ok) {
        fail(com, error);
        return 0;
    }
    host_line_receive(com, buffer, n, still_sending, unheard);
    return n;
}


// A COM port that is open elsewhere refuses a second open this way.
bool is_com_port(const char* path)
{
    return com_port_number(path) > 0;
}

// The port COMn stands for now; false with the reason given when a usb:
// name matches no single adapter.
bool choose_device(int com)
{
    HostLine& line = line_of(com);
    ComChoice choice;
    com_choice_of(com, &choice);
    line.resolved[0] = '\0';
    if (const char* refusal = com_choice_refusal(com, choice)) {
        com_choice_text(com, choice, "", line.device, sizeof line.device);
        host_refuse(com, refusal);
        return false;
    }
    snprintf(line.device, sizeof line.device, "%s", choice.name);
    if (!usb_name_given(choice.name)) {
        snprintf(line.path, sizeof line.path, "%s", choice.name);
        return true;
    }
    char reason[256];
    if (!usb_name_resolve("/", choice.name, line.resolved, sizeof line.resolved, reason, sizeof reason)) {
        line.resolved[0] = '\0';
        host_refuse(com, reason);
        return false;
    }
    snprintf(line.device, sizeof line.device, "%s at %s", choice.name, line.resolved);
    com_device_path(line.resolved, line.path, sizeof line.path);
    return true;
}

} // namespace

HostLineCommon& host_line(int com)
{
    return line_of(com);
}

bool host_line_open(int com)
{
    return is_open(line_of(com));
}

const char* host_line_device(int com)
{
    return line_of(com).device;
}

void host_fail_error(int com, int error)
{
    fail(com, static_cast<DWORD>(error));
}

// The driver still holds bytes, or those written have not had their line
// time yet: a UART's driver counts only bytes not yet in the chip's FIFO.
bool host_device_still_sending(int com)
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

void host_sleep_ns(int64_t ns)
{
    host_timer_sleep(sleep_timer, ns);
}

bool host_probe(int com)
{
    HostLine& line = line_of(com);
    line.committed = false;
    line.gone = false;
    line.rx.clear();
    if (!choose_device(com))
        return false;
    // Share mode 0: nobody else opens the port while we hold it.
    HANDLE handle = CreateFileA(line.path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD error = GetLastError();
        char reason[640];
        if (error == ERROR_SHARING_VIOLATION || (error == ERROR_ACCESS_DENIED && is_com_port(line.path)))
            snprintf(reason, sizeof reason, "%s (in use by another program)", reason_of(error));
        else
            snprintf(reason, sizeof reason, "%s", reason_of(error));
        host_refuse(com, reason);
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
        host_refuse(com, reason_of(error));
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
    SetupComm(line.handle, DRIVER_INPUT_QUEUE, DRIVER_OUTPUT_QUEUE);
    DWORD error = host_tx_open(com, line.handle);
    if (error != 0) {
        char reason[640];
        snprintf(reason, sizeof reason, "cannot start the transmitter's thread: %s", reason_of(error));
        host_fail_because(com, reason);
    }
}

void host_release(int com)
{
    if (is_open(line_of(com)))
        give_back(com);
}

bool host_sent(int com)
{
    HostLine& line = line_of(com);
    if (!active(line) || host_writes_failed(com))
        return true;
    return host_tx_idle(com) && !host_device_still_sending(com);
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

// Read rather than purged: the machine looks at every byte it drops.
bool host_take_in_held(int com)
{
    return active(line_of(com)) && read_input(com, true) > 0;
}

void host_poll()
{
    for (int com = 1; com <= COM_PORTS; ++com)
        if (active(line_of(com)) && !host_writes_failed(com))
            read_input(com);
}

// Received bytes are looked for when the machine polls, before and after
// each step; the writer sends meanwhile on its own.
void host_sleep_until(int64_t deadline_ns)
{
    int64_t timeout = deadline_ns - host_clock_ns();
    host_sleep_ns(timeout < WAIT_STEP_NS ? timeout : WAIT_STEP_NS);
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
        line.resolved[0] = '\0';
        line.rx.clear();
        host_tx_close(com);
    }
}

int64_t host_clock_ns()
{
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    int64_t ticks = now.QuadPart - clock_origin.QuadPart;
    int64_t frequency = clock_frequency.QuadPart > 0 ? clock_frequency.QuadPart : 1;
    // In two parts: ticks times 10^9 would overflow after minutes.
    return ticks / frequency * 1'000'000'000LL + ticks % frequency * 1'000'000'000LL / frequency;
}

// The port as the probe found it, and what chose it, for the messages
// that name it.
// Windows' open refuses a port that another program holds: nobody unseen
// can be reading it.
bool host_holders_unseen(int)
{
    return false;
}

// The variables DUMPUTIL_COM1 to DUMPUTIL_COM4 choose the devices here.
bool host_port_choice_advice(int, char*, size_t)
{
    return false;
}

void host_describe_device(int com, char* text, size_t size)
{
    ComChoice choice;
    com_choice_of(com, &choice);
    com_choice_text(com, choice, line_of(com).resolved, text, size);
}
