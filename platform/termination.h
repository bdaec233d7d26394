// How the exit, keyboard and console services meet when the program ends.
#pragma once

// Ends the program with exit code 1 when a signal that ends it has come,
// unless it is already on its way out. Called wherever the program may
// wait.
void exit_check_termination();

// Puts standard input's terminal settings back as they were at start
// (nothing when they were never changed). Safe to call more than once.
void kbd_restore_terminal();

// Whether a break waits: a SIGINT not yet taken, or the key Ctrl+C ahead of
// every other key. Takes nothing but may read a key ahead, as the
// key-pressed test does.
bool kbd_break_waiting();
// Runs the break handler when a break waits, and takes the break.
void kbd_take_break();
// Whether the break handler has run.
bool kbd_break_taken();

// From here on the program is on its way out (the break handler runs, or
// the process ends): console text that its stream does not take within a
// tenth of a second is dropped, so that a reader that stopped reading
// cannot hold the end.
void con_end_waits();
