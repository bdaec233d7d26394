// Test mode of the machine: a virtual clock and in-process peers in place
// of host serial devices. Time advances only in machine_idle_until and
// while the program waits for the transmitter (the line's pace), so runs
// are deterministic and time-outs cost no real time.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostline/line_backend.h"

struct VirtualPeer {
    virtual ~VirtualPeer() = default;
    // The host opened (or closed) the device behind the COM port.
    virtual void on_open(int64_t /*t_us*/) {}
    virtual void on_close(int64_t /*t_us*/) {}
    // Speed and frame as the UART's divisor and line control give them.
    virtual void on_line_settings(uint32_t /*baud*/, uint8_t /*line_control*/, int64_t /*t_us*/) {}
    virtual void on_modem_lines(bool /*dtr*/, bool /*rts*/, int64_t /*t_us*/) {}
    // A byte the program sent; t_us is when its last bit left the wire.
    virtual void on_byte_from_host(uint8_t byte, int64_t t_us) = 0;
};

// Switches the machine to virtual mode with the clock at 0 and no devices;
// the wall clock reads epoch_at_start_ms at time 0. Resets all machine state.
void vm_start(int64_t epoch_at_start_ms = 1'700'000'000'000);

// The peer behind COM 1..4 (nullptr: no device). Not owned.
void vm_attach_peer(int com, VirtualPeer* peer);

// Makes the next probes of COMn fail with this reason (nullptr: openable).
void vm_set_open_refusal(int com, const char* reason);

// Queues bytes from the peer to the host: the first starts arriving at
// at_us (or when the line is free), each takes its frame's time at the
// line's current rate.
void vm_peer_send(int com, const uint8_t* bytes, size_t count, int64_t at_us);

// The device fails under the program (as an unplugged adapter would).
void vm_peer_vanish(int com);

int64_t vm_now_us();

// Runs fn at virtual time at_us, from inside the machine's idle or
// transmitter wait (for keys or faults at a given moment). One pending
// call per slot; at most a few at once.
void vm_call_at(int64_t at_us, void (*fn)(void*), void* arg);

// One port_in or port_out, as the driver's tests record it.
struct PortAccess {
    uint16_t port;
    uint8_t value;
    bool is_write;
    bool interrupts_enabled; // the interrupt flag at the access
};

// Test hooks for the driver's tests; vm_start clears them.
// Records every port_in/port_out (and nothing else) into log until it is
// full; nullptr stops recording.
void vm_log_port_accesses(PortAccess* log, size_t capacity, size_t* count);
// The BIOS table word of COMn as the test says (0: absent), without probing;
// a negative value returns to probing.
void vm_set_bios_com_address(int com, int address);
// port_in answers fn(port) where fn returns 0..255; -1 lets the machine answer.
void vm_set_port_read_override(int (*fn)(uint16_t port));
