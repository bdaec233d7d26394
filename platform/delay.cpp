#include "platform/delay.h"

#include "pc/machine.h"
#include "platform/termination.h"

void delay_ms(uint16_t ms)
{
    if (ms == 0)
        return;
    machine_delay_us(static_cast<int64_t>(ms) * 1000);
    // Waits are where a SIGTERM or SIGHUP usually lands; the program ends
    // here at the latest, whatever the machine noticed during the wait.
    exit_check_termination();
}
