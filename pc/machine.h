// The machine's time and idle services, used by platform/. Real by default
// (monotonic host clock, host serial devices); virtual in tests
// (see virtual_machine.h).
#pragma once
#include <cstdint>

// Microseconds since the machine started, from a clock that never steps back.
int64_t machine_now_us();

// Wall-clock time of the machine's start, milliseconds since the epoch.
int64_t machine_epoch_at_start_ms();

// Waits until machine_now_us() >= deadline_us without burning a core:
// polls the open host devices, takes what arrives into the UARTs and
// delivers interrupts as they become due.
void machine_idle_until(int64_t deadline_us);

// A delay on the line: lets every byte the transmitters were given leave
// the wire, then waits us more, so that the quiet on the wire lasts at
// least us.
void machine_delay_us(int64_t us);

// Takes whatever has arrived and delivers due interrupts, without waiting.
void machine_service();

// Called at the entry of every machine call (port access, idle, enabling
// interrupts) and after an interrupted wait; platform/ uses it to end the
// program on SIGTERM/SIGHUP. May not return.
void machine_set_entry_hook(void (*hook)());

// When nothing answered on COMn at all, one line on standard error names
// the device behind it and how to choose another: "dumputil: no reply on
// COM1 (/dev/ttyS0, the default). Set DUMPUTIL_COM1 to the instrument's
// port; dumputil-ports lists them."
void machine_report_no_reply(int com);

// Releases every host device that is still held: waits for written bytes
// to leave, restores the device's settings, clears exclusive use and
// unlocks. Runs at process end after the program's own exit routine.
void machine_shutdown();
