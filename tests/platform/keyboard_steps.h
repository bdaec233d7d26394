// Steps of the keyboard tests, each printing what it saw, run in a child.
#pragma once
#include <string>

#include "platform/console.h"
#include "platform/exit.h"
#include "platform/keyboard.h"
#include "tests/support/child.h"
#include "virtual/virtual_machine.h"

inline void show_break()
{
    con_printf("<break>");
    exit_program(1);
}

// Standard input becomes a pipe holding input; it ends there unless
// keep_open. The keyboard is set up as the program does.
inline void keyboard_on_pipe(const std::string& input, bool keep_open = false)
{
    child_stdin_from_pipe(input, keep_open);
    vm_start();
    kbd_set_break_handler(show_break);
}

// "h1" for a key waiting, "h0" for none; "r<code>" for a key read.
inline void show_hit()
{
    con_printf("h%d ", kbd_hit() ? 1 : 0);
}

inline void show_read()
{
    con_printf("r%d ", kbd_read());
}
