// Interrupt vectors (DOS INT 21h functions 25h/35h) and the processor's
// interrupt flag. A handler installed at a vector runs with the flag
// cleared; interrupts are delivered only at calls into the machine (port
// access, delays, key tests, enabling interrupts), never asynchronously.
#pragma once
#include <cstdint>

using InterruptHandler = void (*)();

InterruptHandler dos_get_vector(uint8_t vector);               // INT 21h, AH=35h
void dos_set_vector(uint8_t vector, InterruptHandler handler); // INT 21h, AH=25h

void cpu_disable_interrupts(); // CLI
void cpu_enable_interrupts();  // STI
bool cpu_interrupts_enabled();
