// The frame the UART's line control register asks for, and the raw line,
// as a Windows DCB. Apart from the device so that every frame can be
// checked: no pseudo-terminal under Wine carries parity.
#pragma once
#include <cstdint>
#include <windows.h>

// Sets *dcb's word length, stop bits and parity to those of line_control
// (bits 0-5; bit 6, break, and bit 7, the divisor latch, are not frame
// bits), its other fields unchanged.
void host_comm_frame_dcb(uint8_t line_control, DCB* dcb);

// Makes *dcb a raw line: binary, no parity checking, no flow control, no
// character replaced or dropped, DTR and RTS raised; speed and frame
// unchanged.
void host_comm_raw_dcb(DCB* dcb);
