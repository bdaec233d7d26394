// The machine's time and idle services, used by platform/. Real in the
// program (monotonic host clock, host serial devices: hostline/); virtual
// in tests (see virtual/virtual_machine.h).
#pragma once
#include <cstddef>
#include <cstdint>

struct LineBackend;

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

// The backend behind the UARTs from the machine's first use on
// (hostline/line_backend.h): the program's entry gives the host's serial
// devices, a test the virtual line (virtual/virtual_machine.h). Once the
// machine has started, only a restart changes it.
void machine_set_backend(const LineBackend* backend);

// The device behind COMn and what chose it, for the messages that name it:
// "/dev/ttyS0, the default"; "" when the backend does not tell.
void machine_describe_line(int com, char* text, size_t size);
// Whether the backend's last look for other programs holding COMn's
// device could not see every program; false when it does not tell.
bool machine_line_holders_unseen(int com);
// The host's own words for choosing another device for COMn, copied into
// text; false when it has none.
bool machine_port_choice_advice(int com, char* text, size_t size);
// One line of text on the error output of the backend behind the UARTs.
// Every such line, the devices' and the trace's too, is preceded by the
// hook set here (the console ends a line it left open).
void machine_write_error(const char* text, size_t size);
void machine_set_error_line_hook(void (*hook)());

// Releases every host device that is still held: waits for written bytes
// to leave, restores the device's settings, clears exclusive use and
// unlocks. Runs at process end after the program's own exit routine.
void machine_shutdown();
