// The COM port driver: one PC serial port, COM1..COM4, programmed through
// its 8250 UART and the master 8259A, with interrupt-driven reception into
// ReceiveRing.
#pragma once
#include <cstdint>
#include "pc/interrupts.h"

constexpr int RECEIVE_RING_SIZE = 1024;

struct ReceiveRing {
    uint16_t entries[RECEIVE_RING_SIZE];
    uint16_t write_index;
    uint16_t read_index;
    uint16_t count;
};

struct ComPortState {
    uint16_t uart_base;
    uint16_t irq_vector;
    InterruptHandler saved_vector;
    // The exit routine closes the port on every way out, also when it was
    // never opened or its opening was refused; then nothing may be touched.
    bool open;
};

extern ReceiveRing receive_ring;
extern ComPortState com_port;

// Speed codes 1..6: 9600, 19200, 28800, 38400, 57600, 115200 baud.
// Parity '-' (8N1), 'E'/'e' even, 'O'/'o' odd. 0: open; 1: refused, one
// message printed on standard error, nothing in the hardware changed.
int16_t com_open(int16_t port, int16_t speed, int parity);
void com_close();
int16_t com_putc(int byte);
int com_getc(); // 0..255, or -1 at once when nothing is unread
void com_flush();
// True when the device behind the port failed while it was open, up to and
// with its close: what was sent last may not have left.
bool com_line_lost();
// The same, and bytes sent had not all left the device when it failed (or
// were sent after): the last message cannot have arrived whole.
bool com_line_lost_unsent();
// From now on every byte received, read or flushed away, is looked at for
// a refusal: a message of maker_id shorter than shorter_than bytes with a
// non-zero byte at code_offset. com_refusal_code gives the first one's
// code (0: none came).
void com_watch_refusals(uint8_t maker_id, int code_offset, int shorter_than);
void com_end_refusal_watch();
int com_refusal_code();
void com_isr();
