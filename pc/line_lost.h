// A service of the machine for the COM driver: whether the device behind a
// UART failed while it was in use, up to and with its close. Its last bytes
// may then never have left.
#pragma once
#include <cstdint>

// True when the device last committed behind the UART at uart_base failed
// after its commit (reported on standard error as it happened); false for
// any other port.
bool machine_line_lost(uint16_t uart_base);
// The same, and bytes sent to it had not all left it when it failed, or
// were sent after: what was sent last cannot have arrived whole.
bool machine_line_lost_unsent(uint16_t uart_base);
