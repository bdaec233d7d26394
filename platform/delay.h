// Waits at least ms milliseconds (0 returns at once) without burning a
// core; serial reception and interrupts go on meanwhile.
#pragma once
#include <cstdint>

void delay_ms(uint16_t ms);
