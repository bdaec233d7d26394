// What the host backend needs of the host beyond POSIX. Each platform's
// host_tty_os_<platform>.cpp holds these; host_tty_posix.cpp uses them.
#pragma once
#include <cstdint>
#include <termios.h>

// True when fd's exclusive-use flag is already set, by whoever holds the
// device besides us; false also where the host cannot tell.
bool host_tty_exclusive_already_set(int fd);

// Makes the process's timers as precise as the transmitter's pace needs.
void host_prepare_timer_precision();

// This host's cflag bit that, with PARENB, sticks the parity bit: to 1
// (mark) with PARODD, to 0 (space) without; 0 where the host has none.
tcflag_t host_tty_mark_space_parity_flag();

// A serial device's low-latency mode. A USB adapter's driver holds received
// bytes for its latency timer (16 ms on common adapters) unless it is on;
// with a status reply after every packet that adds seconds to a load.
struct HostLowLatency {
    bool changed; // we turned it on, so we put the old flags back
    int saved_flags;
};
// Turns the mode on for the run where the device has one; a device without
// it (a pseudo-terminal) is used as it is, silently.
void host_tty_low_latency_on(int fd, HostLowLatency* state);
// Puts back what host_tty_low_latency_on changed; nothing when it changed nothing.
void host_tty_low_latency_restore(int fd, HostLowLatency* state);

// True when fd is a pseudo-terminal's slave: there is no wire behind it,
// and what the far end has not read yet is no byte still to be sent.
bool host_tty_is_pseudo_terminal(int fd);
