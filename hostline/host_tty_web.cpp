// The host backend in the browser: the page's serial port (Web Serial),
// reached through the worker's imports (hostline/page_imports_web.h). The
// page has one port; whichever COMn the program opens stands for it. A
// port opens only with its settings, so the probe opens it with the PC's
// own start-up frame, and a change of rate or frame closes it and opens it
// again, once what is on its way has been written out. The change waits
// until the program next waits or sets the modem lines: a divisor that is
// written a byte at a time then costs one reopen, not one a byte. Bytes
// that arrived are taken whenever the machine polls; the program's waits
// suspend in the page's wait and write the due bytes meanwhile.
#include <cstdio>
#include <cstring>
#include <ctime>

#include "hostline/host_line.h"
#include "hostline/host_tty_transmit_web.h"
#include "hostline/page_imports_web.h"
#include "hostline/serial_options.h"

namespace {

// The frame a PC's UART has until the program sets one: 9600 baud, 8 data
// bits, no parity, one stop bit.
constexpr uint32_t START_BAUD = 9600;
constexpr uint8_t START_LINE_CONTROL = 0x03;
// A wait the page ends only at its time is cut into steps no longer than
// this, so that keys and the port's loss are seen promptly.
constexpr int64_t WAIT_STEP_NS = 250'000'000;

struct HostLine : HostLineCommon {
    bool open;
    uint32_t baud; // as the port was opened
    uint8_t line_control;
    // What the program set last, and whether the port is still to be
    // opened again with it.
    uint32_t wanted_baud;
    uint8_t wanted_line_control;
    bool settings_waiting;
    char device[256];
};

HostLine lines[COM_PORTS];
struct timespec clock_origin;
// The COMn that holds the page's port, 0 for none.
int port_holder;

HostLine& line_of(int com)
{
    return lines[com - 1];
}

void fail_with_page_reason(int com)
{
    char reason[256];
    page_port_failure(reason, sizeof reason);
    host_fail_because(com, reason[0] != '\0' ? reason : "the port was lost");
}

// Opens the page's port with these settings, closing it first when open.
bool open_port(int com, uint32_t baud, uint8_t line_control, bool refuse)
{
    HostLine& line = line_of(com);
    SerialOptions options;
    const char* why = "";
    if (!serial_options_of(line_control, &options, &why)) {
        host_fail_settings(com, "data bits, parity and stop bits", why);
        return false;
    }
    if (page_port_open(baud, options.data_bits, options.stop_bits, static_cast<int>(options.parity)) != 0) {
        char reason[256];
        page_port_failure(reason, sizeof reason);
        if (refuse)
            host_refuse(com, reason);
        else
            host_fail_because(com, reason);
        return false;
    }
    line.baud = baud;
    line.line_control = line_control;
    return true;
}

// Every byte queued is written as it comes due, and has had its line time
// before the port is closed: none goes out at the next rate, and none is
// lost with the close.
void write_out_queued(int com)
{
    host_tx_flush(com);
    while (host_line_active(com) && !host_writes_failed(com) && !host_tx_idle(com))
        host_sleep_ns(1'000'000);
    while (host_line_active(com) && host_device_still_sending(com))
        host_sleep_ns(host_tx_wire_end_ns(com) - host_clock_ns());
    // The bytes that follow are batched again, as at the start.
    if (host_line_active(com))
        host_tx_open(com);
}

size_t read_input(int com)
{
    size_t room = host_line_room(com);
    if (room == 0)
        return 0;
    uint8_t buffer[HOST_RX_QUEUE_SIZE];
    int n = page_port_read(buffer, room);
    if (n < 0) {
        fail_with_page_reason(com);
        return 0;
    }
    // What came while bytes were still on the wire, by their line time,
    // answers nothing yet; nor what had come, untaken, when the queue's
    // last byte was written (the writer counted it).
    bool still_sending = !host_tx_idle(com) || host_device_still_sending(com);
    size_t unheard = n > 0 ? host_tx_unheard_in_call(com, static_cast<size_t>(n)) : 0;
    host_line_receive(com, buffer, static_cast<size_t>(n), still_sending, unheard);
    return static_cast<size_t>(n);
}

void apply_waiting_settings(int com)
{
    HostLine& line = line_of(com);
    if (!line.settings_waiting || !host_line_active(com))
        return;
    line.settings_waiting = false;
    if (line.wanted_baud != line.baud || line.wanted_line_control != line.line_control)
        open_port(com, line.wanted_baud, line.wanted_line_control, false);
}

// Waits until deadline_ns at most, writing the due bytes meanwhile; returns
// early once the page has something for the program.
void wait_step(int64_t deadline_ns)
{
    for (int com = 1; com <= COM_PORTS; ++com)
        apply_waiting_settings(com);
    int64_t next = host_tx_write_due();
    int64_t until = next < deadline_ns ? next : deadline_ns;
    int64_t now = host_clock_ns();
    if (until > now)
        page_wait(static_cast<double>(until - now) / 1e6);
    host_tx_write_due();
}

} // namespace

HostLineCommon& host_line(int com)
{
    return line_of(com);
}

bool host_line_open(int com)
{
    return line_of(com).open;
}

const char* host_line_device(int com)
{
    return line_of(com).device;
}

void host_fail_error(int com, int)
{
    fail_with_page_reason(com);
}

// No drain to ask: the bytes have left when their line time has passed.
bool host_device_still_sending(int com)
{
    return host_tx_wire_end_ns(com) > host_clock_ns();
}

void host_sleep_ns(int64_t ns)
{
    int64_t deadline = host_clock_ns() + ns;
    while (host_clock_ns() < deadline)
        wait_step(deadline);
}

bool host_probe(int com)
{
    HostLine& line = line_of(com);
    line.committed = false;
    line.gone = false;
    line.rx.clear();
    page_port_name(line.device, sizeof line.device);
    if (!page_port_chosen()) {
        snprintf(line.device, sizeof line.device, "the page's port");
        host_refuse(com, "none is chosen: press Connect and choose the instrument's port");
        return false;
    }
    if (port_holder != 0 && port_holder != com) {
        char reason[96];
        snprintf(reason, sizeof reason, "the page's one port is in use as COM%d", port_holder);
        host_refuse(com, reason);
        return false;
    }
    // Another program or tab that holds the port refuses the open here.
    if (!open_port(com, START_BAUD, START_LINE_CONTROL, true))
        return false;
    port_holder = com;
    line.open = true;
    line.wanted_baud = START_BAUD;
    line.wanted_line_control = START_LINE_CONTROL;
    line.settings_waiting = false;
    return true;
}

void host_commit(int com)
{
    line_of(com).committed = true;
    host_tx_open(com);
}

void host_release(int com)
{
    HostLine& line = line_of(com);
    if (!line.open)
        return;
    page_port_close();
    line.open = false;
    line.committed = false;
    port_holder = 0;
}

bool host_sent(int com)
{
    HostLine& line = line_of(com);
    if (!host_line_active(line.com) || host_writes_failed(com))
        return true;
    return host_tx_idle(com) && !host_device_still_sending(com);
}

void host_close(int com, bool)
{
    HostLine& line = line_of(com);
    if (!line.open)
        return;
    host_tx_close(com);
    host_release(com);
}

void host_line_settings(int com, uint32_t baud, uint8_t line_control)
{
    HostLine& line = line_of(com);
    if (!host_line_active(com))
        return;
    line_control &= 0x3F;
    if (baud == line.wanted_baud && line_control == line.wanted_line_control)
        return;
    // The bytes queued so far were sent at the settings before.
    if (!host_tx_idle(com) || host_device_still_sending(com))
        write_out_queued(com);
    if (!host_line_active(com))
        return;
    line.wanted_baud = baud;
    line.wanted_line_control = line_control;
    line.settings_waiting = true;
}

// The lines of the port as the program set it last: a reopen comes first.
void host_modem_lines(int com, bool dtr, bool rts)
{
    apply_waiting_settings(com);
    if (host_line_active(com))
        page_port_signals(dtr ? 1 : 0, rts ? 1 : 0);
}

bool host_take_in_held(int com)
{
    return host_line_active(com) && read_input(com) > 0;
}

void host_poll()
{
    for (int com = 1; com <= COM_PORTS; ++com)
        if (host_line_active(com) && !host_writes_failed(com))
            read_input(com);
}

void host_sleep_until(int64_t deadline_ns)
{
    int64_t step = host_clock_ns() + WAIT_STEP_NS;
    wait_step(deadline_ns < step ? deadline_ns : step);
}

void host_reset()
{
    clock_gettime(CLOCK_MONOTONIC, &clock_origin);
    for (int com = 1; com <= COM_PORTS; ++com) {
        HostLine& line = line_of(com);
        line.com = com;
        line.open = false;
        line.committed = false;
        line.gone = false;
        line.baud = 0;
        line.line_control = 0;
        line.wanted_baud = 0;
        line.wanted_line_control = 0;
        line.settings_waiting = false;
        line.device[0] = '\0';
        line.rx.clear();
        host_tx_close(com);
    }
    port_holder = 0;
}

void host_write_error(const char* text, size_t size)
{
    fwrite(text, 1, size, stderr);
    fflush(stderr);
}

int64_t host_wall_clock_ms()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

int64_t host_clock_ns()
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - clock_origin.tv_sec) * 1'000'000'000LL + (now.tv_nsec - clock_origin.tv_nsec);
}

// The browser lets one page hold a port at a time, and no other program
// while it is open.
bool host_holders_unseen(int)
{
    return false;
}

void host_describe_device(int com, char* text, size_t size)
{
    snprintf(text, size, "%s, chosen on the page", line_of(com).device);
}

// The page has no variables to set: its Connect button chooses the port.
bool host_port_choice_advice(int, char* text, size_t size)
{
    snprintf(text, size, "Is the instrument on, and its cable in the adapter? Or press Connect and choose the "
                         "instrument's port.");
    return true;
}
