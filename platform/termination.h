// How the exit and keyboard services meet when the program ends.
#pragma once

// Ends the program with exit code 1 when SIGTERM or SIGHUP has come, unless
// it is already on its way out. Called wherever the program may wait.
void exit_check_termination();

// Puts standard input's terminal settings back as they were at start
// (nothing when they were never changed). Safe to call more than once.
void kbd_restore_terminal();
