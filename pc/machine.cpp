// The emulated PC: port routing, the BIOS COM table, the vector table, the
// interrupt flag and interrupt delivery, and the waits. The devices behind
// the UARTs keep their lifecycle in pc/com_devices.cpp. Single-threaded:
// interrupts are delivered only at calls into the machine.
#include "hostline/wire_trace.h"
#include "pc/bios_data_area.h"
#include "pc/com_devices.h"
#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "pc/line_lost.h"
#include "pc/machine.h"
#include "pc/machine_record.h"
#include "pc/machine_test_hooks.h"
#include "pc/receive_discard.h"
#include "pc/received_refusal.h"

// With the other waits below; the devices reach it through the record.
void machine_wait_until_ns(int64_t deadline_ns);

namespace {

constexpr uint16_t UART_BASE[COM_PORTS] = {0x3F8, 0x2F8, 0x3E8, 0x2E8};
constexpr int UART_IRQ[COM_PORTS] = {4, 3, 4, 3};
constexpr uint16_t BIOS_SEGMENT = 0x40;
// How far the program may run ahead of a transmitter: a whole data packet
// at 115 200 baud, so that the program sleeps about once per message while
// the bytes go out by their times; and no further, so that what is queued
// at a close leaves well within the close's limit.
constexpr int64_t TRANSMIT_LEAD_NS = 150'000'000;

void (*entry_hook)() = nullptr;
void (*error_line_hook)() = nullptr;

void default_irq_handler()
{
    port_out(PIC_COMMAND_PORT, PIC_NON_SPECIFIC_EOI);
}

const PortRouting own_routing = {machine_port_read, machine_port_write, machine_bios_com_address};

void reset_state(const LineBackend* backend, int64_t epoch_ms, const PortRouting* routing)
{
    machine = Machine{};
    machine.started = true;
    machine.backend = backend;
    for (Uart8250& uart : machine.uart)
        uart_reset(uart);
    pic_reset(machine.pic);
    for (int irq = 0; irq < 8; ++irq)
        machine.vectors[PIC_VECTOR_BASE + irq] = default_irq_handler;
    machine.interrupt_flag = true;
    com_devices_forget();
    machine.routing = routing;
    machine.epoch_at_start_ms = epoch_ms;
    machine.wait_until_ns = machine_wait_until_ns;
    backend->reset();
    wire_trace_start(machine_error_line);
}

void ensure_started()
{
    if (machine.started)
        return;
    const LineBackend* backend = machine.backend;
    reset_state(backend, backend->wall_clock_ms(), &own_routing);
}

int uart_index(uint16_t port)
{
    for (int i = 0; i < COM_PORTS; ++i)
        if ((port & ~7u) == UART_BASE[i])
            return i;
    return -1;
}

void update_irq_lines()
{
    bool line[8] = {};
    for (int i = 0; i < COM_PORTS; ++i)
        line[UART_IRQ[i]] = line[UART_IRQ[i]] || uart_irq_line(machine.uart[i]);
    pic_set_line(machine.pic, 3, line[3]);
    pic_set_line(machine.pic, 4, line[4]);
}

// An empty receiver buffer takes the next byte that has arrived by now;
// the rest wait behind it in the backend, so nothing overruns.
void take_input()
{
    int64_t now = machine_host_ns();
    for (int i = 0; i < COM_PORTS; ++i) {
        if (uart_data_ready(machine.uart[i]))
            continue;
        int byte = com_device_take_byte(i, now);
        if (byte >= 0)
            uart_receive(machine.uart[i], static_cast<uint8_t>(byte));
    }
    update_irq_lines();
}

// Each request line is delivered at most once per call, so a handler that
// leaves its cause standing cannot starve the caller.
void deliver_interrupts()
{
    uint8_t delivered = 0;
    while (machine.interrupt_flag) {
        int irq = pic_deliverable(machine.pic, delivered);
        if (irq < 0)
            return;
        delivered |= static_cast<uint8_t>(1u << irq);
        pic_start_service(machine.pic, irq);
        InterruptHandler handler = machine.vectors[PIC_VECTOR_BASE + irq];
        machine.interrupt_flag = false;
        ++machine.handler_depth;
        if (handler)
            handler();
        else
            pic_write(machine.pic, PIC_COMMAND_PORT, PIC_NON_SPECIFIC_EOI);
        --machine.handler_depth;
        machine.interrupt_flag = true;
    }
}

void service()
{
    machine.backend->poll();
    take_input();
    deliver_interrupts();
}

void enter()
{
    ensure_started();
    if (entry_hook)
        entry_hook();
    com_devices_release_probes();
}

// The transmitter's pace: each byte takes its frame's time on the wire,
// after the one before it.
void transmit(int index, uint8_t byte)
{
    Uart8250& uart = machine.uart[index];
    int64_t now = machine_clock_ns();
    int64_t start = uart.thr_busy_until_ns > now ? uart.thr_busy_until_ns : now;
    int64_t end = start + uart_frame_ns(uart);
    uart.thr_busy_until_ns = end;
    com_device_send(index, byte, start, end);
}

// A program that polls for the empty holding register finds it empty when
// the line has taken the byte by the machine's clock, which then moves on
// to that time: the program runs ahead of the wire as it runs ahead of a
// real UART, and the device writes each byte when its time comes. Only
// past the lead does the program sleep, until the wire has caught up by
// half of it, so that it wakes once per many bytes rather than per byte.
void wait_for_transmitter(Uart8250& uart)
{
    if (uart.thr_busy_until_ns - machine_host_ns() > TRANSMIT_LEAD_NS)
        machine_wait_until_ns(uart.thr_busy_until_ns - TRANSMIT_LEAD_NS / 2);
    if (uart.thr_busy_until_ns > machine.ahead_ns)
        machine.ahead_ns = uart.thr_busy_until_ns;
}

uint8_t uart_port_read(int index, uint8_t offset)
{
    Uart8250& uart = machine.uart[index];
    // The transmitter empties by time alone; a program that polls for it
    // is not left spinning. A handler never waits: it does not look at the
    // transmitter.
    // Only the line status depends on the time, and only while the
    // transmitter is busy by the machine's clock does the host's clock need
    // reading: each read is a call to the host, and every byte sent costs
    // several port reads.
    int64_t now = machine.ahead_ns;
    if (offset == UART_LSR && uart_thr_busy(uart, now)) {
        now = machine_clock_ns();
        if (machine.handler_depth == 0 && uart_thr_busy(uart, now)) {
            wait_for_transmitter(uart);
            now = machine.ahead_ns; // the transmitter's end, by now
        }
    }
    bool reads_rbr = offset == UART_RBR && !uart_dlab(uart);
    uint8_t value = uart_read(uart, offset, now);
    if (reads_rbr)
        take_input();
    update_irq_lines();
    return value;
}

void uart_port_write(int index, uint8_t offset, uint8_t value)
{
    Uart8250& uart = machine.uart[index];
    uint8_t old_mcr = uart.mcr;
    if (uart_write(uart, offset, value))
        transmit(index, value);
    if (offset == UART_LCR && !(value & UART_LCR_DLAB))
        com_device_line_control_written(index);
    if (offset == UART_MCR)
        com_device_modem_control_written(index, old_mcr);
    update_irq_lines();
}

} // namespace

// ---- port I/O

uint8_t port_in(uint16_t port)
{
    enter();
    uint8_t value = machine.routing->read(port);
    deliver_interrupts();
    return value;
}

void port_out(uint16_t port, uint8_t value)
{
    enter();
    machine.routing->write(port, value);
    deliver_interrupts();
}

uint8_t machine_port_read(uint16_t port)
{
    if (port == PIC_COMMAND_PORT || port == PIC_MASK_PORT)
        return pic_read(machine.pic, port);
    int index = uart_index(port);
    if (index < 0)
        return 0xFF;
    return uart_port_read(index, static_cast<uint8_t>(port & 7));
}

void machine_port_write(uint16_t port, uint8_t value)
{
    if (port == PIC_COMMAND_PORT || port == PIC_MASK_PORT) {
        pic_write(machine.pic, port, value);
        return;
    }
    int index = uart_index(port);
    if (index >= 0)
        uart_port_write(index, static_cast<uint8_t>(port & 7), value);
}

// ---- dropping what has arrived

void machine_discard_received(uint16_t uart_base)
{
    enter();
    int index = uart_index(uart_base);
    if (index < 0 || UART_BASE[index] != uart_base || !com_device_discard_input(index))
        return;
    uart_discard_received(machine.uart[index]);
    update_irq_lines();
}

void machine_watch_refusals(uint8_t maker_id, int code_offset, int shorter_than)
{
    ensure_started();
    refusal_watch_begin(&machine.refusals, maker_id, code_offset, shorter_than);
}

void machine_end_refusal_watch()
{
    ensure_started();
    refusal_watch_end(&machine.refusals);
}

uint8_t machine_refusal_code()
{
    ensure_started();
    return machine.refusals.refused;
}

bool machine_line_lost(uint16_t uart_base)
{
    ensure_started();
    int index = uart_index(uart_base);
    return index >= 0 && UART_BASE[index] == uart_base && machine.device[index].lost;
}

bool machine_line_lost_unsent(uint16_t uart_base)
{
    ensure_started();
    int index = uart_index(uart_base);
    return index >= 0 && UART_BASE[index] == uart_base && machine.device[index].lost_unsent;
}

// ---- BIOS data area

uint16_t bios_peek_word(uint16_t segment, uint16_t offset)
{
    ensure_started();
    if (segment != BIOS_SEGMENT || offset >= 2 * COM_PORTS || (offset & 1)) {
        com_devices_release_probes();
        return 0;
    }
    int index = offset / 2;
    com_devices_release_probes(index);
    return machine.routing->bios_com_address(index);
}

uint16_t machine_bios_com_address(int index)
{
    return com_device_probe(index) ? UART_BASE[index] : 0;
}

// ---- vectors and the interrupt flag

InterruptHandler dos_get_vector(uint8_t vector)
{
    ensure_started();
    com_devices_release_probes();
    return machine.vectors[vector];
}

void dos_set_vector(uint8_t vector, InterruptHandler handler)
{
    ensure_started();
    com_devices_release_probes();
    machine.vectors[vector] = handler;
}

void cpu_disable_interrupts()
{
    ensure_started();
    com_devices_commit_probes();
    machine.interrupt_flag = false;
}

void cpu_enable_interrupts()
{
    enter();
    machine.interrupt_flag = true;
    // The driver has programmed the UART: its settings are complete.
    com_devices_push_waiting_settings();
    deliver_interrupts();
}

bool cpu_interrupts_enabled()
{
    ensure_started();
    return machine.interrupt_flag;
}

// ---- time and idle

void machine_wait_until_ns(int64_t deadline_ns)
{
    // A wait that sleeps looks at the devices in its sleep: before it, only
    // what the backend holds already is taken in.
    for (bool first = true;; first = false) {
        if (first && machine_host_ns() < deadline_ns) {
            take_input();
            deliver_interrupts();
        } else {
            service();
            if (machine_host_ns() >= deadline_ns)
                return;
        }
        machine.backend->sleep_until(deadline_ns);
        // A signal that came between two steps interrupted neither of them;
        // it is looked for after every step, so a long wait still ends soon.
        machine_run_entry_hook();
    }
}

int64_t machine_now_us()
{
    ensure_started();
    // Rounded up, so that a wait until now + n microseconds lasts at least n.
    return (machine_clock_ns() + 999) / 1000;
}

int64_t machine_epoch_at_start_ms()
{
    ensure_started();
    return machine.epoch_at_start_ms;
}

// The program's waits are where the trace is written: within the time
// waited for, not in the middle of sending.
void machine_idle_until(int64_t deadline_us)
{
    enter();
    wire_trace_flush();
    machine_wait_until_ns(deadline_us * 1000);
}

void machine_delay_us(int64_t us)
{
    enter();
    com_devices_let_out();
    int64_t until = machine_host_ns() + us * 1000;
    wire_trace_flush();
    machine_wait_until_ns(until);
}

void machine_service()
{
    enter();
    service();
}

void machine_set_entry_hook(void (*hook)())
{
    entry_hook = hook;
}

void machine_run_entry_hook()
{
    if (entry_hook)
        entry_hook();
}

void machine_set_backend(const LineBackend* backend)
{
    if (!machine.started)
        machine.backend = backend;
}

// A backend may be asked before the machine started on it: the one it was
// given answers.
void machine_describe_line(int com, char* text, size_t size)
{
    if (size > 0)
        text[0] = '\0';
    if (machine.backend->describe_device != nullptr)
        machine.backend->describe_device(com, text, size);
}

void machine_error_line(const char* text, size_t size)
{
    if (error_line_hook)
        error_line_hook();
    machine.backend->write_error(text, size);
}

bool machine_line_holders_unseen(int com)
{
    return machine.backend->holders_unseen != nullptr && machine.backend->holders_unseen(com);
}

bool machine_port_choice_advice(int com, char* text, size_t size)
{
    return machine.backend->port_choice_advice != nullptr && machine.backend->port_choice_advice(com, text, size);
}

void machine_write_error(const char* text, size_t size)
{
    machine_error_line(text, size);
}

void machine_set_error_line_hook(void (*hook)())
{
    error_line_hook = hook;
}

void machine_shutdown()
{
    if (!machine.started)
        return;
    com_devices_shut_down();
    wire_trace_finish();
}

// ---- a restart (virtual/virtual_machine.cpp)

void machine_restart(const LineBackend* backend, int64_t epoch_at_start_ms, const PortRouting* routing)
{
    // Host devices still held go back as they were; virtual peers belong to
    // the tests and may be gone by now, so they are only forgotten.
    if (machine.started && machine.backend->holds_host_devices)
        com_devices_shut_down();
    reset_state(backend, epoch_at_start_ms, routing);
}
