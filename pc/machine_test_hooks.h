// What the machine's test mode (virtual/virtual_machine.cpp, linked by the tests
// only) reaches inside the machine: a restart on another backend, and the
// machine's own answers to port I/O and the BIOS table, which the test
// mode wraps to record and steer them.
#pragma once
#include <cstdint>

#include "hostline/line_backend.h"

// Where port_in and port_out and the BIOS table's COM words are answered:
// the machine's own routing below, unless a restart gives another.
struct PortRouting {
    uint8_t (*read)(uint16_t port);
    void (*write)(uint16_t port, uint8_t value);
    // The BIOS table's word of COMn (index 0..3).
    uint16_t (*bios_com_address)(int index);
};

// The machine's own: the PIC and the UARTs, and a BIOS word that is the
// UART's base when its device can be opened, else 0.
uint8_t machine_port_read(uint16_t port);
void machine_port_write(uint16_t port, uint8_t value);
uint16_t machine_bios_com_address(int index);

// Starts the machine afresh on backend with routing, its wall clock
// reading epoch_at_start_ms at time 0; host devices still held are given
// back first.
void machine_restart(const LineBackend* backend, int64_t epoch_at_start_ms, const PortRouting* routing);
