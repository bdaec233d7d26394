// Linux's low-latency mode is a bit in the device's serial flags
// (TIOCGSERIAL). The tests put their own flags in place to show a device
// that has the mode.
#pragma once

struct HostSerialFlagsAccess {
    int (*get)(int fd, int* flags); // 0, or -1 with errno
    int (*set)(int fd, int flags);
};
extern HostSerialFlagsAccess host_serial_flags;
// The bit for low latency in those flags.
extern const int HOST_SERIAL_LOW_LATENCY;
