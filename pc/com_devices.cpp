// The devices behind the UARTs: probe, commit, release and close, and what
// a committed device is given and asked for. The lifecycle is written down
// in pc/com_devices.h.
#include "pc/com_devices.h"

#include "hostline/device_failure.h"
#include "hostline/wire_trace.h"
#include "pc/machine_record.h"

namespace {

// A device that does not send what it was given (nobody reads a
// pseudo-terminal, an adapter without its cable) must not hold a wait for
// ever; its bytes then go out later, or are reported lost.
constexpr int64_t LET_OUT_LIMIT_NS = 500'000'000;
constexpr int64_t LET_OUT_STEP_NS = 1'000'000;
// How many times a flush takes in what the device holds.
constexpr int DISCARD_ROUNDS = 8;

int closing_index = -1;

void release_probe(int index)
{
    if (machine.device[index].state != DEVICE_PROBED)
        return;
    machine.device[index].state = DEVICE_CLOSED;
    machine.backend->release(index + 1);
    wire_trace_event(machine_clock_ns(), index + 1, WIRE_GIVEN_BACK);
}

// The rate the device was given, or the UART's before it was given one.
uint32_t line_rate(int index)
{
    const ComDevice& device = machine.device[index];
    return device.settings_pushed ? 115200u / device.pushed_divisor : uart_baud(machine.uart[index]);
}

// Every byte that comes in, taken or dropped, passes here: the trace shows
// it, and a refusal among dropped bytes is not lost (pc/refusal_watch.h).
void note_received(int index, int byte, int64_t ns, bool unread)
{
    wire_trace_received(ns, static_cast<uint8_t>(byte), line_rate(index), unread);
    refusal_watch_byte(&machine.refusals, static_cast<uint8_t>(byte));
}

// Drops what the backend holds, each byte looked at first.
void drop_unread_input(int index)
{
    int64_t now = machine_host_ns();
    bool before_sent = false;
    for (int byte; (byte = machine.backend->take_byte(index + 1, now, &before_sent)) >= 0;)
        note_received(index, byte, now, true);
}

void push_modem_lines(int index)
{
    ComDevice& device = machine.device[index];
    int lines = machine.uart[index].mcr & (UART_MCR_DTR | UART_MCR_RTS);
    if (lines == device.pushed_lines)
        return;
    // Bytes already sent go out with the lines as they were.
    if (device.state == DEVICE_COMMITTED && device.pushed_lines >= 0) {
        com_device_let_out(index);
        if (device.state != DEVICE_COMMITTED)
            return; // closed from inside the wait
    }
    device.pushed_lines = lines;
    bool dtr = (lines & UART_MCR_DTR) != 0;
    bool rts = (lines & UART_MCR_RTS) != 0;
    machine.backend->modem_lines(index + 1, dtr, rts);
    wire_trace_modem_lines(machine_clock_ns(), index + 1, dtr, rts);
}

void push_waiting_settings(int index)
{
    if (!machine.device[index].settings_waiting)
        return;
    machine.device[index].settings_waiting = false;
    com_device_push_line_settings(index);
}

// The device stays committed while its last bytes leave, so that a call
// back into the machine meanwhile (the entry hook ending the program, whose
// exit routine closes again) finds it whole and finishes the close itself.
void close_device(int index, bool at_shutdown)
{
    ComDevice& device = machine.device[index];
    int64_t drained_at = 0;
    if (machine.backend->drain(index + 1))
        drained_at = machine_clock_ns() + uart_frame_ns(machine.uart[index]);
    int64_t until = device.last_byte_end_ns > drained_at ? device.last_byte_end_ns : drained_at;
    if (!at_shutdown) {
        machine.wait_until_ns(until);
    } else if (machine.backend->holds_host_devices) {
        // At process end nothing is delivered or serviced any more, and the
        // tests' peers and scheduled calls may be gone: only time passes.
        while (machine_clock_ns() < until)
            machine.backend->sleep_until(until);
    }
    if (device.state != DEVICE_COMMITTED)
        return; // closed from inside the wait
    drop_unread_input(index);
    device.state = DEVICE_CLOSED;
    machine.uart[index].msr = 0;
    if (!at_shutdown)
        push_modem_lines(index);
    // A device that fails while it is given back (a hung-up line) took the
    // last bytes with it.
    closing_index = index;
    machine.backend->close(index + 1, at_shutdown);
    closing_index = -1;
    wire_trace_event(machine_clock_ns(), index + 1, WIRE_CLOSED);
    wire_trace_flush();
}

} // namespace

void com_devices_forget()
{
    for (ComDevice& device : machine.device)
        device = ComDevice{DEVICE_CLOSED, false, 0, 0, -1, 0, false, false, false};
}

bool com_device_probe(int index)
{
    ComDevice& device = machine.device[index];
    if (device.state != DEVICE_CLOSED)
        return true;
    if (!machine.backend->probe(index + 1))
        return false;
    device.state = DEVICE_PROBED;
    wire_trace_event(machine_clock_ns(), index + 1, WIRE_OPENED);
    return true;
}

// A probe belongs to the com_open that made it: a refused open makes some
// other call next, and then the device goes back as it was.
void com_devices_release_probes(int except_index)
{
    for (int i = 0; i < COM_PORTS; ++i)
        if (i != except_index)
            release_probe(i);
}

void com_devices_commit_probes()
{
    for (int i = 0; i < COM_PORTS; ++i) {
        ComDevice& device = machine.device[i];
        if (device.state != DEVICE_PROBED)
            continue;
        device.state = DEVICE_COMMITTED;
        device.settings_pushed = false;
        device.pushed_lines = -1;
        device.last_byte_end_ns = 0;
        device.lost = false;
        device.lost_unsent = false;
        device.settings_waiting = false;
        machine.uart[i].msr = UART_MSR_PRESENT;
        machine.backend->commit(i + 1);
        wire_trace_event(machine_clock_ns(), i + 1, WIRE_IN_USE);
    }
}

void com_device_push_line_settings(int index)
{
    const Uart8250& uart = machine.uart[index];
    ComDevice& device = machine.device[index];
    uint16_t divisor = uart_divisor(uart);
    uint8_t line_control = uart.lcr & static_cast<uint8_t>(~UART_LCR_DLAB);
    if (device.state != DEVICE_COMMITTED || divisor == 0)
        return;
    if (device.settings_pushed && device.pushed_divisor == divisor && device.pushed_line_control == line_control)
        return;
    // What was sent at the old speed leaves at the old speed.
    com_device_let_out(index);
    if (device.state != DEVICE_COMMITTED)
        return;
    device.settings_pushed = true;
    device.pushed_divisor = divisor;
    device.pushed_line_control = line_control;
    machine.backend->line_settings(index + 1, 115200u / divisor, line_control);
    wire_trace_line_settings(machine_clock_ns(), index + 1, 115200u / divisor, line_control);
}

void com_device_line_control_written(int index)
{
    if (machine.interrupt_flag)
        com_device_push_line_settings(index);
    else
        machine.device[index].settings_waiting = true;
}

void com_devices_push_waiting_settings()
{
    for (int i = 0; i < COM_PORTS; ++i)
        push_waiting_settings(i);
}

void com_device_modem_control_written(int index, uint8_t old_mcr)
{
    if (machine.device[index].state != DEVICE_COMMITTED)
        return;
    // Dropping OUT2 is how a PC driver lets go of its port.
    if ((old_mcr & UART_MCR_OUT2) && !(machine.uart[index].mcr & UART_MCR_OUT2))
        close_device(index, false);
    else
        push_modem_lines(index);
}

void com_device_send(int index, uint8_t byte, int64_t start_ns, int64_t end_ns)
{
    ComDevice& device = machine.device[index];
    if (device.state != DEVICE_COMMITTED)
        return;
    // A byte leaves with the settings the program gave last.
    push_waiting_settings(index);
    if (device.state != DEVICE_COMMITTED)
        return;
    device.last_byte_end_ns = end_ns;
    // A line that is gone takes nothing.
    if (device.lost)
        device.lost_unsent = true;
    machine.backend->send(index + 1, byte, start_ns, end_ns);
    wire_trace_sent(start_ns, byte, line_rate(index));
}

void com_device_let_out(int index)
{
    ComDevice& device = machine.device[index];
    if (device.state != DEVICE_COMMITTED)
        return;
    machine.backend->message_ends(index + 1);
    if (machine_host_ns() < device.last_byte_end_ns)
        machine.wait_until_ns(device.last_byte_end_ns);
    int64_t limit = machine_host_ns() + LET_OUT_LIMIT_NS;
    while (device.state == DEVICE_COMMITTED && !machine.backend->sent(index + 1) && machine_host_ns() < limit)
        machine.wait_until_ns(machine_host_ns() + LET_OUT_STEP_NS);
}

void com_devices_let_out()
{
    for (int i = 0; i < COM_PORTS; ++i)
        com_device_let_out(i);
}

int com_device_take_byte(int index, int64_t now_ns)
{
    if (machine.device[index].state != DEVICE_COMMITTED)
        return -1;
    // What came while the program's bytes were still on their way answers
    // none of them: it is dropped unread.
    for (;;) {
        bool before_sent = false;
        int byte = machine.backend->take_byte(index + 1, now_ns, &before_sent);
        if (byte >= 0)
            note_received(index, byte, now_ns, before_sent);
        if (byte < 0 || !before_sent)
            return byte;
    }
}

bool com_device_discard_input(int index)
{
    // A request goes out after the flush: what was sent before it leaves
    // first, so that the flush drops nothing that answers it.
    com_device_let_out(index);
    if (machine.device[index].state != DEVICE_COMMITTED)
        return false;
    // What the device itself holds is taken in to be dropped too, a
    // queue's worth at a time; an instrument that never stops sending
    // cannot hold the flush for ever, and what still comes after it is
    // received as usual.
    for (int round = 0;; ++round) {
        drop_unread_input(index);
        if (round == DISCARD_ROUNDS || machine.device[index].state != DEVICE_COMMITTED ||
            !machine.backend->take_in_held(index + 1))
            break;
    }
    return machine.device[index].state == DEVICE_COMMITTED;
}

void com_devices_shut_down()
{
    for (int i = 0; i < COM_PORTS; ++i) {
        if (machine.device[i].state == DEVICE_PROBED)
            release_probe(i);
        else if (machine.device[i].state == DEVICE_COMMITTED)
            close_device(i, true);
    }
}

void report_device_failure(int com, const char* device, const char* reason)
{
    static char line[4200];
    size_t size = device_failure_line(line, sizeof line, com, device, reason);
    if (size == 0)
        return;
    // A backend may be driven before the machine started on it: the one it
    // was given writes.
    machine_error_line(line, size);
    if (!machine.started)
        return;
    wire_trace_device_failure(machine_clock_ns(), com, device, reason);
    if (com >= 1 && com <= COM_PORTS &&
        (machine.device[com - 1].state == DEVICE_COMMITTED || closing_index == com - 1))
        machine.device[com - 1].lost = true;
}

void report_device_failure_unsent(int com)
{
    if (!machine.started || com < 1 || com > COM_PORTS)
        return;
    ComDevice& device = machine.device[com - 1];
    if (device.state == DEVICE_COMMITTED || closing_index == com - 1)
        device.lost_unsent = true;
}
