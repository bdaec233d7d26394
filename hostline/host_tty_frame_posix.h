// The frame the UART's line control register asks for, as a tty's cflag.
// Apart from the device so that every frame can be checked: no
// pseudo-terminal carries parity.
#pragma once
#include <cstdint>
#include <termios.h>

// Sets in *framed cflag's word length, stop bits and parity to those of
// line_control (bits 0-5; bit 6, break, and bit 7, the divisor latch, are not
// frame bits), its other bits unchanged. mark_space is the host's
// mark/space parity flag (host_tty_mark_space_parity_flag). False, *framed
// untouched, when the frame has mark or space parity and mark_space is 0.
bool host_tty_frame_cflag(uint8_t line_control, tcflag_t cflag, tcflag_t mark_space, tcflag_t* framed);
