#include "platform/delay.h"

#include "pc/machine.h"

void delay_ms(uint16_t ms)
{
    if (ms == 0)
        return;
    machine_idle_until(machine_now_us() + static_cast<int64_t>(ms) * 1000);
}
