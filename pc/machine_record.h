// The machine's one record, shared by the bus and interrupt code
// (pc/machine.cpp) and the devices' lifecycle (pc/com_devices.cpp).
// Nothing outside those two includes it. The record is held here, and the
// devices reach the machine's waits through it: machine.cpp calls into
// com_devices.cpp, never the other way round.
#pragma once
#include <cstdint>

#include "hostline/line_backend.h"
#include "pc/com_device_record.h"
#include "pc/interrupts.h"
#include "pc/machine_test_hooks.h"
#include "pc/pic8259.h"
#include "pc/refusal_watch.h"
#include "pc/uart8250.h"

struct Machine {
    bool started;
    const LineBackend* backend;
    Uart8250 uart[COM_PORTS];
    Pic8259 pic;
    InterruptHandler vectors[256];
    bool interrupt_flag;
    int handler_depth; // handlers running (0 or 1: they do not nest)
    ComDevice device[COM_PORTS];
    int64_t epoch_at_start_ms;
    // The machine's clock where it runs ahead of the host's: the program
    // that polls for an empty transmitter finds it empty at the time the
    // line would have taken the last byte, without waiting for the host.
    int64_t ahead_ns;
    const PortRouting* routing;
    // Takes in what arrives and delivers interrupts until the host's clock
    // reaches deadline_ns; the entry hook runs after every step of waiting.
    // The machine's own (pc/machine.cpp), set at every start: a device
    // waits with it while its last bytes leave.
    void (*wait_until_ns)(int64_t deadline_ns);
    // Every byte that comes in passes it (pc/received_refusal.h).
    RefusalWatch refusals;
};

inline Machine machine;

// Writes one line on the error output of the backend, after the hook that
// platform/ set (machine_set_error_line_hook).
void machine_error_line(const char* text, size_t size);

// The host's (or the virtual) clock: where the bytes really are.
inline int64_t machine_host_ns()
{
    return machine.backend->now_ns();
}
// The machine's clock: the host's, or ahead of it by at most the transmit
// lead while the program sends. The program's time reads this one.
inline int64_t machine_clock_ns()
{
    int64_t host = machine_host_ns();
    if (host > machine.ahead_ns)
        machine.ahead_ns = host;
    return machine.ahead_ns;
}
