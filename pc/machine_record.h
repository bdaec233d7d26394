// The machine's one record, shared by the bus and interrupt code
// (pc/machine.cpp, which holds it) and the devices' lifecycle
// (pc/com_devices.cpp). Nothing outside those two includes it.
#pragma once
#include <cstdint>

#include "pc/com_devices.h"
#include "pc/interrupts.h"
#include "pc/line_backend.h"
#include "pc/machine_test_hooks.h"
#include "pc/pic8259.h"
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
    MachineTestHooks hooks;
};

extern Machine machine;

// The backend's clock.
inline int64_t machine_clock_ns()
{
    return machine.backend->now_ns();
}
// Takes in what arrives and delivers interrupts until the clock reaches
// deadline_ns; the entry hook runs after every step of waiting.
void machine_wait_until_ns(int64_t deadline_ns);
