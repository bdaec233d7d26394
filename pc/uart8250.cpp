/*
 * Keeps a UART's registers as plain bytes and answers port reads and writes from them. A byte to
 * transmit is not stored: uart_write only reports it, and the caller sends it and keeps
 * thr_busy_until_ns, which nothing here sets apart from the reset. The interrupt request is worked
 * out afresh from IER, DR and OUT2 at each call, so the caller has to ask again after any change
 * to them.
 */
#include "pc/uart8250.h"

void uart_reset(Uart8250& uart)
{
    uart = Uart8250{};
}

bool uart_dlab(const Uart8250& uart)
{
    return (uart.lcr & UART_LCR_DLAB) != 0;
}

bool uart_thr_busy(const Uart8250& uart, int64_t now_ns)
{
    return now_ns < uart.thr_busy_until_ns;
}

bool uart_data_ready(const Uart8250& uart)
{
    return (uart.lsr & UART_LSR_DR) != 0;
}

// The one place that decides which interrupt the chip requests; IIR reads
// it, and the line follows it.
uint8_t uart_interrupt_id(const Uart8250& uart)
{
    if ((uart.ier & UART_IER_RDI) && uart_data_ready(uart))
        return UART_IIR_RDI;
    return UART_IIR_NO_INT;
}

bool uart_irq_line(const Uart8250& uart)
{
    return uart_interrupt_id(uart) != UART_IIR_NO_INT && (uart.mcr & UART_MCR_OUT2);
}

void uart_receive(Uart8250& uart, uint8_t byte)
{
    uart.rbr = byte;
    uart.lsr |= UART_LSR_DR;
}

void uart_discard_received(Uart8250& uart)
{
    uart.lsr &= static_cast<uint8_t>(~UART_LSR_DR);
}

uint8_t uart_read(Uart8250& uart, uint8_t offset, int64_t now_ns)
{
    switch (offset & 7) {
    case UART_RBR:
        if (uart_dlab(uart))
            return uart.dll;
        // Taking the byte also withdraws the interrupt request, since DR is its only source. With
        // DLAB set, the read above leaves DR alone.
        uart.lsr &= static_cast<uint8_t>(~UART_LSR_DR);
        return uart.rbr;
    case UART_IER:
        return uart_dlab(uart) ? uart.dlm : uart.ier;
    case UART_IIR:
        return uart_interrupt_id(uart);
    case UART_LCR:
        return uart.lcr;
    case UART_MCR:
        return uart.mcr;
    case UART_LSR: {
        uint8_t lsr = uart.lsr & UART_LSR_DR;
        // now_ns must come from the same clock as thr_busy_until_ns. Both transmitter bits turn on
        // together, at the very nanosecond the busy time ends.
        if (!uart_thr_busy(uart, now_ns))
            lsr |= UART_LSR_THRE | UART_LSR_TEMT;
        return lsr;
    }
    case UART_MSR:
        return uart.msr;
    default:
        return uart.scr;
    }
}

bool uart_write(Uart8250& uart, uint8_t offset, uint8_t value)
{
    switch (offset & 7) {
    case UART_RBR:
        if (uart_dlab(uart)) {
            uart.dll = value;
            return false;
        }
        return true;
    case UART_IER:
        if (uart_dlab(uart))
            uart.dlm = value;
        else
            uart.ier = value & UART_IER_MASK;
        return false;
    case UART_LCR:
        uart.lcr = value;
        return false;
    case UART_MCR:
        uart.mcr = value & UART_MCR_MASK;
        return false;
    case UART_SCR:
        uart.scr = value;
        return false;
    default: // FIFO control, line and modem status: nothing to keep
        return false;
    }
}

uint16_t uart_divisor(const Uart8250& uart)
{
    return static_cast<uint16_t>(uart.dll | (uart.dlm << 8));
}

uint32_t uart_baud(const Uart8250& uart)
{
    uint32_t divisor = uart_divisor(uart);
    // The division rounds down: divisor 12 gives 9600, 7 gives 16457, and 0 gives 1, so the result
    // is never 0.
    return 115200 / (divisor == 0 ? 65536 : divisor);
}

int uart_frame_bits(uint8_t line_control)
{
    // The two length bits count up from 5: a line control of 0x03 means 8 data bits, and the frame
    // is 1 + 8 + 0 + 1 = 10 bits.
    int data_bits = 5 + (line_control & UART_LCR_WLEN);
    int parity_bits = (line_control & UART_LCR_PARITY) ? 1 : 0;
    int stop_bits = (line_control & UART_LCR_STOP) ? 2 : 1;
    return 1 + data_bits + parity_bits + stop_bits;
}

int64_t frame_ns_at(uint32_t baud, uint8_t line_control)
{
    if (baud == 0)
        baud = 1;
    int64_t bits = uart_frame_bits(line_control);
    // Adding half the divisor rounds to the nearest nanosecond: 10 bits at 9600 baud take 1041667.
    return (bits * 1'000'000'000LL + baud / 2) / baud;
}

int64_t uart_frame_ns(const Uart8250& uart)
{
    // From the divisor itself rather than the rounded baud rate.
    uint32_t divisor = uart_divisor(uart);
    int64_t bits = uart_frame_bits(uart.lcr);
    int64_t d = divisor == 0 ? 65536 : divisor;
    // At most 12 bits times 65536 times 10^9, about 7.9 * 10^14, so the product fits in 64 bits.
    return (bits * d * 1'000'000'000LL + 57600) / 115200;
}
