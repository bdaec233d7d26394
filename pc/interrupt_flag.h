// The processor's interrupt flag, the program's only lock: while it is
// cleared no interrupt handler runs. Interrupts are delivered only at calls
// into the machine (port access, delays, key tests, enabling interrupts),
// never asynchronously.
#pragma once

void cpu_disable_interrupts(); // CLI
void cpu_enable_interrupts();  // STI
bool cpu_interrupts_enabled();
