// A service of the machine for the COM driver: before a request that
// awaits a reply, whatever came earlier (a late or repeated reply) must not
// answer it, and the driver's own ring is only the last of the places such
// bytes wait in.
#pragma once
#include <cstdint>

// Drops every byte that has reached the UART at uart_base, or the device
// behind it, and has not been read by the program: the receiver buffer
// (data ready cleared, its interrupt request dropped), the backend's queue
// of arrived bytes and the host device's input queue (tcflush TCIFLUSH on
// Linux). Bytes that arrive afterwards are received as usual. Callable with
// interrupts disabled; does nothing when uart_base is not one of the four
// UARTs or no device is committed behind it.
void machine_discard_received(uint16_t uart_base);
