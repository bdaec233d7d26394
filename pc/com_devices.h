// The devices behind the four UARTs and their lifecycle, internal to the
// machine: pc/machine.cpp calls these from its port I/O and BIOS table, and
// the backend (hostline/line_backend.h) does the device's side of each step. With
// DUMPUTIL_TRACE set, every step and every byte also goes into the wire
// trace (hostline/wire_trace.h).
// Ports are indexed 0..3 here (COM1..COM4).
//
// A device's life, as the COM driver opens a port:
// - probed: reading COMn's word of the BIOS table opens the device without
//   changing it; a device that cannot be used reads as an absent port (0),
//   its reason printed;
// - committed: clearing the interrupt flag next, as the driver does before
//   it programs the UART, takes the device into use (raw, no flow control);
// - released: any other machine call first (the driver refused its other
//   arguments) gives the probed device back untouched;
// - closed: dropping OUT2 in the modem control register, or the end of the
//   process, lets the last bytes leave and restores the device.
// Only a committed device is given settings, modem lines and bytes, or
// asked for what has arrived.
#pragma once
#include <cstdint>

// Every device closed, with nothing given to it yet.
void com_devices_forget();

// For a read of the port's BIOS word: opens a closed device; true when the
// device is open (now or from before), false when it cannot be used.
bool com_device_probe(int index);
// Gives back every probed device but the one at except_index (-1: all).
void com_devices_release_probes(int except_index = -1);
void com_devices_commit_probes();

// The UART's divisor and line control, when they differ from what the
// device was last given.
void com_device_push_line_settings(int index);
// After a write of the line control register that closes the divisor
// latch. The driver programs the UART with interrupts disabled, and on the
// way the line control holds values it does not mean (its old value: five
// data bits after power-on). So while the interrupt flag is clear the
// settings wait, and the device gets them once they are complete: when the
// program enables interrupts again, or before a byte goes out. Written with
// interrupts enabled, they go at once.
void com_device_line_control_written(int index);
// What waited, for the program's enabling of interrupts.
void com_devices_push_waiting_settings();
// After a write of the modem control register (old_mcr: its value before).
void com_device_modem_control_written(int index, uint8_t old_mcr);
// A byte the UART sent: its start bit goes on the wire at start_ns, its last
// bit leaves at end_ns (machine clock, which may run ahead of the host's).
void com_device_send(int index, uint8_t byte, int64_t start_ns, int64_t end_ns);
// Lets every byte the device was given leave the wire: waits until the
// host's clock has passed the last one's end and the device says it has
// sent it (bounded, for a device that does not send).
void com_device_let_out(int index);
void com_devices_let_out();
// The oldest byte that has arrived by now_ns, or -1.
int com_device_take_byte(int index, int64_t now_ns);
// Drops what has arrived and was not taken; false when no device is committed.
bool com_device_discard_input(int index);

// At process end, or before the machine starts afresh on another backend:
// probed devices go back, committed ones are closed.
void com_devices_shut_down();
