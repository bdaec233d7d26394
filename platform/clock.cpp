#include "platform/clock.h"

#include "pc/machine.h"

void clock_now(uint32_t* seconds, uint16_t* millis)
{
    // The start's wall-clock time plus monotonic time since: a difference of
    // two stamps is the time that passed, even when the host's clock is set.
    int64_t now_ms = machine_epoch_at_start_ms() + machine_now_us() / 1000;
    *seconds = static_cast<uint32_t>(now_ms / 1000);
    *millis = static_cast<uint16_t>(now_ms % 1000);
}
