// Port I/O of the emulated PC: the four 8250 UARTs at 0x3F8, 0x2F8, 0x3E8,
// 0x2E8 and the master 8259A at 0x20/0x21. An address with nothing behind
// it reads 0xFF and ignores writes, as on a PC bus.
#pragma once
#include <cstdint>

uint8_t port_in(uint16_t port);
void port_out(uint16_t port, uint8_t value);
