// What stands behind the four UARTs: host serial devices, or virtual peers
// in tests. The machine keeps each device's lifecycle (probed, committed,
// released, closed: pc/com_devices.h) and calls these operations; a backend
// keeps its own per-port records.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ports/com_ports.h"

struct LineBackend {
    int64_t (*now_ns)();
    // Opens COMn's device without changing its settings. On failure prints
    // the reason (report_device_failure) and returns false.
    bool (*probe)(int com);
    // Takes the probed device into use: raw, no flow control.
    void (*commit)(int com);
    // Gives a probed device back untouched.
    void (*release)(int com);
    // Waits, bounded, until the device has sent what it was given; true
    // when the device itself still held bytes (its last one then needs its
    // own line time).
    bool (*drain)(int com);
    // Restores the device's settings, ends exclusive use and closes it.
    void (*close)(int com, bool at_shutdown);
    void (*line_settings)(int com, uint32_t baud, uint8_t line_control);
    void (*modem_lines)(int com, bool dtr, bool rts);
    // A byte the program sent: its start bit is due on the wire at
    // start_ns, its last bit leaves at end_ns. The machine runs ahead of
    // the backend's clock by a bounded lead; the backend hands each byte to
    // its device when its time comes, never before.
    void (*send)(int com, uint8_t byte, int64_t start_ns, int64_t end_ns);
    // No byte follows until the device has sent what it was given (the
    // machine waits for that now): the last ones need not wait for more.
    void (*message_ends)(int com);
    // True when the device has put on the wire everything it was given,
    // as far as it can tell; never waits long.
    bool (*sent)(int com);
    // The oldest byte that has arrived by now_ns, or -1. *before_sent is
    // set when it arrived while the device had not yet sent everything it
    // was given: the far end answers a request only once it has all of it,
    // so such a byte answers nothing.
    int (*take_byte)(int com, int64_t now_ns, bool* before_sent);
    // For a flush: takes into the backend's queue what the device itself
    // holds and has not handed over yet, as much as the queue has room
    // for, without waiting for bytes still on their way; the machine then
    // takes every queued byte and drops it. True when it took any (the
    // device may hold more).
    bool (*take_in_held)(int com);
    // Takes in whatever the devices have, without waiting.
    void (*poll)();
    // One step of waiting: returns at deadline_ns at the latest, earlier
    // when something happened that the machine must look at.
    void (*sleep_until)(int64_t deadline_ns);
    // Drops every record without touching devices or peers.
    void (*reset)();
    // Writes text (one line) on the error output.
    void (*write_error)(const char* text, size_t size);
    // The wall clock in milliseconds since the epoch, read when the machine
    // starts on this backend.
    int64_t (*wall_clock_ms)();
    // The devices are the host's own: those still held go back at process
    // end (where only time passes while their last bytes leave) and when
    // the machine starts afresh on another backend.
    bool holds_host_devices;
    // The device behind COMn and what chose it, for the messages that name
    // it: "/dev/ttyS0, the default".
    void (*describe_device)(int com, char* text, size_t size);
    // True when the last look for other programs holding COMn's device
    // could not see every program (another user's, or the look ran out of
    // time): one of them may be reading the line. Optional.
    bool (*holders_unseen)(int com);
    // How the user chooses another device for COMn, as a sentence to end
    // the line that says nothing answered on it, when the host has words
    // of its own for that (the browser's page: its Connect button); false
    // leaves the variables' advice. Optional.
    bool (*port_choice_advice)(int com, char* text, size_t size);
};

// ---- what the machine does for the backend that it drives (pc/)

// A device that cannot be used or failed: its line on the machine's error
// output (hostline/device_failure.h), a note in the wire trace, and a
// device in use counts as lost.
void report_device_failure(int com, const char* device, const char* reason);
// Right after a failure's report: bytes the device was given had not all
// left (queued still, or in the device's own output queue).
void report_device_failure_unsent(int com);
// The entry hook, for backends that wake from a wait interrupted by a signal.
void machine_run_entry_hook();

// ---- this platform's host serial devices (hostline/)

// The shipped program's backend, which its entry gives the machine.
const LineBackend* host_backend();
// The host backend's clock: nanoseconds since it was reset, never stepping back.
int64_t host_clock_ns();
