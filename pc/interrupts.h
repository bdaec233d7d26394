// Interrupt vectors (DOS INT 21h functions 25h/35h). A handler installed
// at a vector runs with the processor's interrupt flag cleared.
#pragma once
#include <cstdint>

#include "pc/interrupt_flag.h"

using InterruptHandler = void (*)();

InterruptHandler dos_get_vector(uint8_t vector);               // INT 21h, AH=35h
void dos_set_vector(uint8_t vector, InterruptHandler handler); // INT 21h, AH=25h
