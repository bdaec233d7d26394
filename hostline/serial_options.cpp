#include "hostline/serial_options.h"

bool serial_options_of(uint8_t line_control, SerialOptions* options, const char** why)
{
    int data_bits = 5 + (line_control & 0x03);
    if (data_bits < 7) {
        *why = "the browser's serial ports take 7 or 8 data bits";
        return false;
    }
    // Bit 5 sticks the parity bit (mark or space), which no browser offers.
    bool parity = line_control & 0x08;
    if (parity && (line_control & 0x20)) {
        *why = "the browser's serial ports have no mark or space parity";
        return false;
    }
    options->data_bits = data_bits;
    options->stop_bits = line_control & 0x04 ? 2 : 1;
    if (!parity)
        options->parity = SerialParity::none;
    else
        options->parity = line_control & 0x10 ? SerialParity::even : SerialParity::odd;
    return true;
}
