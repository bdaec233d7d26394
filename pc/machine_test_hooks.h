// What the machine's test mode (pc/virtual_machine.cpp, linked by the tests
// only) reaches inside the machine: a restart on another backend and the
// hooks that port I/O and the BIOS table consult. The shipped program sets
// none of them.
#pragma once
#include <cstddef>
#include <cstdint>

#include "pc/line_backend.h"

// One port_in or port_out, as the driver's tests record it.
struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool is_write;
    bool interrupts_enabled; // the interrupt flag at the access
};

struct MachineTestHooks {
    PortAccess* log; // every port access is recorded here while there is room
    size_t log_capacity;
    size_t* log_count;
    int bios_override[COM_PORTS];       // the BIOS table's word of COMn; -1: probe the device
    int (*read_override)(uint16_t port); // port_in's answer (0..255), or -1 to let the machine answer
};

// Starts the machine afresh on backend, its wall clock reading
// epoch_at_start_ms at time 0; host devices still held are given back first.
void machine_restart(const LineBackend* backend, int64_t epoch_at_start_ms);

MachineTestHooks& machine_test_hooks();
