// The frame of the UART's line control register as a browser's serial port
// opens with it (SerialPort.open's dataBits, stopBits, parity). Apart from
// the page's calls so that every frame can be checked on any host.
#pragma once
#include <cstdint>

// SerialPort.open's parity, in the order the page names them.
enum class SerialParity : int { none = 0, odd = 1, even = 2 };

struct SerialOptions {
    int data_bits;
    int stop_bits;
    SerialParity parity;
};

// The frame line_control (bits 0-5) asks for; false with *why set when the
// browser's port cannot carry it: it knows 7 and 8 data bits, one or two
// stop bits, and no, odd or even parity, and none of mark and space.
bool serial_options_of(uint8_t line_control, SerialOptions* options, const char** why);
