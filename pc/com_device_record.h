// One device's record in the machine's (pc/machine_record.h): where it is
// in its life (pc/com_devices.h) and what it was last given.
#pragma once
#include <cstdint>

enum DeviceState : uint8_t { DEVICE_CLOSED, DEVICE_PROBED, DEVICE_COMMITTED };

struct ComDevice {
    DeviceState state;
    bool settings_pushed;
    uint16_t pushed_divisor;
    uint8_t pushed_line_control;
    int pushed_lines; // DTR/RTS bits last given to the device, -1: none yet
    int64_t last_byte_end_ns;
    bool lost; // failed while in use or while being closed, since its commit
    bool lost_unsent; // ... with bytes it was given not all gone, or given after
    bool settings_waiting; // written with interrupts disabled, not yet given
};
