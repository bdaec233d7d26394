// The keyboard. When standard input is the program's own terminal and the
// program runs in its foreground, it is set, for the run, to single keys
// without echo (restored on every exit, and while SIGTSTP holds the
// program stopped). A terminal that is not its own, or whose foreground
// it is not in at the start (a job started with &), is neither set nor
// read: standard error says so once, and no key ever comes (a prompt's
// read finds the input ended). Otherwise keys are the bytes of standard
// input, and at its end no key is waiting.
#pragma once

// Installs handler as the Ctrl+C (break) handler and sets up the keyboard.
void kbd_set_break_handler(void (*handler)());

// Key-pressed test: tells, without taking it, whether a key is waiting.
// This is where a break is noticed: a waiting Ctrl+C (code 3), or a SIGINT
// received since the last test, runs the break handler (which does not
// return). Also delivers due interrupts. A console write that its stream
// does not take notices a break too (console.h).
bool kbd_hit();

// Waits for one key and returns its code, without echo and without a break
// test (Ctrl+C comes back as 3). A SIGINT that comes while it waits, or is
// still pending when it would start waiting, ends the wait as the key
// Ctrl+C (3) within a quarter of a second. At the end of piped input
// returns -1.
int kbd_read();
