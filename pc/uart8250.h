// One 8250 UART as the program sees it through port I/O: each register a
// byte, plus the chip's hidden state (the divisor latch, the time the
// transmitter frees its holding register). What stands behind the line is
// not known here; the machine moves bytes between the UART and its device.
#pragma once
#include <cstdint>

constexpr uint8_t UART_IER_RDI = 0x01;
constexpr uint8_t UART_IER_MASK = 0x0F;
constexpr uint8_t UART_IIR_NO_INT = 0x01;
constexpr uint8_t UART_IIR_RDI = 0x04;
constexpr uint8_t UART_LCR_WLEN = 0x03;
constexpr uint8_t UART_LCR_STOP = 0x04;
constexpr uint8_t UART_LCR_PARITY = 0x08;
constexpr uint8_t UART_LCR_DLAB = 0x80;
constexpr uint8_t UART_MCR_DTR = 0x01;
constexpr uint8_t UART_MCR_RTS = 0x02;
constexpr uint8_t UART_MCR_OUT2 = 0x08;
constexpr uint8_t UART_MCR_MASK = 0x1F;
constexpr uint8_t UART_LSR_DR = 0x01;
constexpr uint8_t UART_LSR_THRE = 0x20;
constexpr uint8_t UART_LSR_TEMT = 0x40;
// Carrier, data set ready and clear to send: the device behind is there.
constexpr uint8_t UART_MSR_PRESENT = 0xB0;

enum UartOffset : uint8_t {
    UART_RBR = 0, // THR on write, DLL while LCR bit 7 is set
    UART_IER = 1, // DLM while LCR bit 7 is set
    UART_IIR = 2,
    UART_LCR = 3,
    UART_MCR = 4,
    UART_LSR = 5,
    UART_MSR = 6,
    UART_SCR = 7,
};

struct Uart8250 {
    uint8_t rbr;
    uint8_t ier;
    uint8_t lcr;
    uint8_t mcr;
    uint8_t lsr;  // only DR is kept here; THRE and TEMT follow from thr_busy_until_ns
    uint8_t msr;
    uint8_t scr;
    uint8_t dll;
    uint8_t dlm;
    int64_t thr_busy_until_ns; // the byte in the transmitter leaves the wire then (machine clock)
};

void uart_reset(Uart8250& uart);

// Register reads and writes without side effects on the line: a THR write
// returns true (the caller sends the byte); reads of RBR clear DR.
uint8_t uart_read(Uart8250& uart, uint8_t offset, int64_t now_ns);
bool uart_write(Uart8250& uart, uint8_t offset, uint8_t value);

bool uart_dlab(const Uart8250& uart);
bool uart_thr_busy(const Uart8250& uart, int64_t now_ns);
// What IIR reads: UART_IIR_RDI while received data is enabled and present,
// else UART_IIR_NO_INT.
uint8_t uart_interrupt_id(const Uart8250& uart);
// The interrupt line towards the 8259A: an interrupt requested, gated by
// OUT2 as on the PC's serial cards.
bool uart_irq_line(const Uart8250& uart);

// Puts a received byte into the empty receiver buffer.
void uart_receive(Uart8250& uart, uint8_t byte);
bool uart_data_ready(const Uart8250& uart);
// Empties the receiver buffer unread: data ready off, and with it the
// interrupt request.
void uart_discard_received(Uart8250& uart);

uint16_t uart_divisor(const Uart8250& uart);
// 115200 / divisor; a divisor of 0 counts as 65536, the counter's wrap.
uint32_t uart_baud(const Uart8250& uart);
// Start bit, data bits, parity bit and stop bits of one character.
int uart_frame_bits(uint8_t line_control);
// How long one character takes on the wire at the programmed rate.
int64_t uart_frame_ns(const Uart8250& uart);
int64_t frame_ns_at(uint32_t baud, uint8_t line_control);
