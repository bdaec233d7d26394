// The program as the exit tests start it in a child: an exit routine that
// prints, and a break handler that ends through it.
#pragma once

#include "platform/console.h"
#include "platform/delay.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "virtual/virtual_machine.h"

// Waits a little inside the machine before it prints, so that a signal
// still pending while the routine runs must not end the program again.
inline void routine_for_test()
{
    delay_ms(5);
    con_printf("cleanup\n");
}

inline void break_for_test()
{
    con_printf("aborted\n");
    exit_program(1);
}

inline void start_program()
{
    vm_start();
    exit_register(routine_for_test);
    kbd_set_break_handler(break_for_test);
}
