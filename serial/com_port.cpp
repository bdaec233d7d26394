/*
 * Drives one PC serial port: sending polls the UART, while reception runs through an interrupt
 * handler that fills a ring the main program empties. Opening validates its arguments, then hooks
 * the vector and programs the UART; closing undoes the hook and masks the line again. Handler and
 * main program share the ring's indexes and count, so the main program changes them only with
 * interrupts disabled. Refusal watching and line-loss queries are passed on to the machine layer.
 */
#include "serial/com_port.h"

#include "pc/bios_data_area.h"
#include "pc/interrupts.h"
#include "pc/io_ports.h"
#include "pc/line_lost.h"
#include "pc/receive_discard.h"
#include "pc/received_refusal.h"
#include "platform/console.h"
#include "serial/uart_registers.h"

ReceiveRing receive_ring;
ComPortState com_port;

namespace {

// Divides the UART's 115200 base rate: speed 1 gives 115200 / 12 = 9600, speed 5 gives 115200 / 2
// = 57600. Entry 0 is a filler, as com_open refuses speed 0.
constexpr uint8_t DIVISOR_BY_SPEED[7] = {0, 12, 6, 4, 3, 2, 1};

int parity_line_control(int parity)
{
    switch (parity) {
    case '-':
        return 0x03;
    case 'E':
    case 'e':
        return 0x1B; // 8 data bits, even parity, 1 stop bit
    case 'O':
    case 'o':
        return 0x0B; // 8 data bits, odd parity, 1 stop bit
    default:
        return -1;
    }
}

void modify_register(uint16_t port, uint8_t and_mask, uint8_t or_mask)
{
    port_out(port, static_cast<uint8_t>((port_in(port) & and_mask) | or_mask));
}

// The 8259A mask has one bit per IRQ, and a set bit blocks it: 1 << 3 = 0x08, 1 << 4 = 0x10.
uint8_t irq_mask_bit()
{
    return com_port.irq_vector == VECTOR_IRQ3 ? 0x08 : 0x10;
}

} // namespace

int16_t com_open(int16_t port, int16_t speed, int parity)
{
    if (port < 1 || port > 4) {
        con_eprintf("\nInvalid parameter com=%d", port);
        return 1;
    }
    // The BIOS keeps the four port bases as consecutive words, so COM3 is read at offset 4; a zero
    // word means no port.
    uint16_t base = bios_peek_word(BIOS_DATA_SEGMENT, static_cast<uint16_t>(2 * (port - 1)));
    uint16_t vector;
    if (base == 0) {
        con_eprintf("COM %d not exist or unable to use.\n", port);
        return 1;
    } else if (base == 0x2F8 || base == 0x2E8) {
        vector = VECTOR_IRQ3;
    } else if (base == 0x3F8 || base == 0x3E8) {
        vector = VECTOR_IRQ4;
    } else {
        con_eprintf("Unknown I/O adress %04XH\n", base);
        return 1;
    }
    if (speed < 1 || speed > 6) {
        con_eprintf("\nInvalid parameter baud=%d", speed);
        return 1;
    }
    int line_control = parity_line_control(parity);
    if (line_control < 0) {
        con_eprintf("\nInvalid parameter parity=%c", parity);
        return 1;
    }
    // Every check has passed by here, so a refused open leaves the record and the hardware as they
    // were.
    com_port.uart_base = base;
    com_port.irq_vector = vector;

    // The handler must not run until the vector, UART and divisor are all set.
    cpu_disable_interrupts();
    com_port.saved_vector = dos_get_vector(static_cast<uint8_t>(vector));
    dos_set_vector(static_cast<uint8_t>(vector), com_isr);
    modify_register(base + UART_MCR, 0xFF, UART_MCR_DTR_RTS_OUT2);
    port_out(base + UART_IER, UART_IER_RDI);
    modify_register(PIC_MASK, static_cast<uint8_t>(~irq_mask_bit()), 0);
    uint8_t held_line_control = port_in(base + UART_LCR);
    // While DLAB is set, offsets 0 and 1 reach the divisor instead of the data and
    // interrupt-enable registers, so it must be cleared again before any byte moves.
    port_out(base + UART_LCR, held_line_control | UART_LCR_DLAB);
    port_out(base + UART_DLL, DIVISOR_BY_SPEED[speed]);
    port_out(base + UART_DLM, 0);
    port_out(base + UART_LCR, held_line_control);
    port_out(base + UART_LCR, static_cast<uint8_t>(line_control));
    com_port.open = true;
    cpu_enable_interrupts();
    return 0;
}

void com_close()
{
    if (!com_port.open)
        return;
    uint16_t base = com_port.uart_base;
    cpu_disable_interrupts();
    // Masked first, so that the port cannot interrupt into the restored handler.
    modify_register(PIC_MASK, 0xFF, irq_mask_bit());
    modify_register(base + UART_IER, static_cast<uint8_t>(~UART_IER_RDI), 0);
    modify_register(base + UART_MCR, UART_MCR_DROP_DTR_RTS_OUT2, 0);
    dos_set_vector(static_cast<uint8_t>(com_port.irq_vector), com_port.saved_vector);
    com_port.open = false;
    cpu_enable_interrupts();
}

int16_t com_putc(int byte)
{
    uint16_t base = com_port.uart_base;
    modify_register(base + UART_MCR, 0xFF, UART_MCR_DTR_RTS_OUT2);
    // Waits without a time limit until the holding register is empty; writing earlier would
    // overwrite the byte before.
    while ((port_in(base + UART_LSR) & UART_LSR_THRE) == 0) {
    }
    port_out(base + UART_THR, static_cast<uint8_t>(byte));
    return 0;
}

int com_getc()
{
    // Can be tested with interrupts on: the handler only ever raises the count.
    if (receive_ring.count == 0)
        return -1;
    cpu_disable_interrupts();
    int byte = receive_ring.entries[receive_ring.read_index];
    // The mask wraps 1023 + 1 to 0, which works only while the ring size is a power of two.
    receive_ring.read_index = (receive_ring.read_index + 1) & (RECEIVE_RING_SIZE - 1);
    --receive_ring.count;
    cpu_enable_interrupts();
    return byte;
}

void com_flush()
{
    cpu_disable_interrupts();
    // The ring is only the last place received bytes wait in: what the UART
    // and the line behind it hold goes too, so that only bytes received
    // from now on can answer.
    if (com_port.open)
        machine_discard_received(com_port.uart_base);
    receive_ring.count = 0;
    receive_ring.read_index = 0;
    receive_ring.write_index = 0;
    cpu_enable_interrupts();
}

bool com_line_lost()
{
    // The base outlives com_close, so a loss can still be asked about afterwards; 0 means no port
    // was ever opened.
    return com_port.uart_base != 0 && machine_line_lost(com_port.uart_base);
}

bool com_line_lost_unsent()
{
    return com_port.uart_base != 0 && machine_line_lost_unsent(com_port.uart_base);
}

void com_watch_refusals(uint8_t maker_id, int code_offset, int shorter_than)
{
    machine_watch_refusals(maker_id, code_offset, shorter_than);
}

void com_end_refusal_watch()
{
    machine_end_refusal_watch();
}

int com_refusal_code()
{
    return machine_refusal_code();
}

void com_isr()
{
    uint16_t base = com_port.uart_base;
    if ((port_in(base + UART_IIR) & UART_IIR_ID_MASK) == UART_IIR_RDI) {
        // Drains every waiting byte, since one interrupt may stand for several.
        do {
            uint8_t byte = port_in(base + UART_RBR);
            // A full ring keeps what it holds: the byte is dropped.
            if (receive_ring.count < RECEIVE_RING_SIZE) {
                receive_ring.entries[receive_ring.write_index] = byte;
                receive_ring.write_index = (receive_ring.write_index + 1) & (RECEIVE_RING_SIZE - 1);
                ++receive_ring.count;
            }
        } while (port_in(base + UART_LSR) & UART_LSR_DR);
    }
    // Sent whatever the cause was; without it the 8259A would hold back further interrupts of this
    // and lower priority.
    port_out(PIC_COMMAND, PIC_EOI);
}
