#include "hostline/host_tty_frame_win32.h"

void host_comm_frame_dcb(uint8_t line_control, DCB* dcb)
{
    dcb->ByteSize = static_cast<BYTE>(5 + (line_control & 0x03));
    // With 5-bit words the UART's second stop bit is half a bit long, and
    // a Windows driver refuses two stop bits for them.
    if (!(line_control & 0x04))
        dcb->StopBits = ONESTOPBIT;
    else
        dcb->StopBits = dcb->ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    bool even = line_control & 0x10;
    // Bit 5 sticks the parity bit to the opposite of bit 4: mark (1) when
    // bit 4 is clear, space (0) when it is set.
    bool stick = line_control & 0x20;
    if (!(line_control & 0x08))
        dcb->Parity = NOPARITY;
    else if (stick)
        dcb->Parity = even ? SPACEPARITY : MARKPARITY;
    else
        dcb->Parity = even ? EVENPARITY : ODDPARITY;
}

void host_comm_raw_dcb(DCB* dcb)
{
    dcb->fBinary = TRUE;
    // Parity is sent as the frame asks, never checked: the program reads
    // what comes, as on the POSIX host.
    dcb->fParity = FALSE;
    dcb->fOutxCtsFlow = FALSE;
    dcb->fOutxDsrFlow = FALSE;
    dcb->fDtrControl = DTR_CONTROL_ENABLE;
    dcb->fDsrSensitivity = FALSE;
    dcb->fTXContinueOnXoff = TRUE;
    dcb->fOutX = FALSE;
    dcb->fInX = FALSE;
    dcb->fErrorChar = FALSE;
    dcb->fNull = FALSE;
    dcb->fRtsControl = RTS_CONTROL_ENABLE;
    // An error would otherwise stop every read and write until cleared.
    dcb->fAbortOnError = FALSE;
}
