#include "hostline/host_tty_frame_posix.h"

bool host_tty_frame_cflag(uint8_t line_control, tcflag_t cflag, tcflag_t mark_space, tcflag_t* framed)
{
    static constexpr tcflag_t SIZES[4] = {CS5, CS6, CS7, CS8};
    bool parity = line_control & 0x08;
    bool even = line_control & 0x10;
    // Bit 5 sticks the parity bit to the opposite of bit 4: mark (1) when
    // bit 4 is clear, space (0) when it is set.
    bool stick = line_control & 0x20;
    if (parity && stick && mark_space == 0)
        return false;
    cflag &= ~(CSIZE | PARENB | PARODD | mark_space | CSTOPB);
    cflag |= SIZES[line_control & 0x03];
    if (line_control & 0x04)
        cflag |= CSTOPB;
    if (parity) {
        cflag |= PARENB;
        if (!even)
            cflag |= PARODD;
        if (stick)
            cflag |= mark_space;
    }
    *framed = cflag;
    return true;
}
