// The program's way out. The routine registered here runs exactly once on
// every way the process ends (return from main, exit_program, the break
// handler's exit, a signal that ends the program), before the machine's
// host devices and the console are restored. SIGTERM, SIGHUP, SIGQUIT,
// SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ and
// SIGPWR (where the host has them) end the program with exit code 1
// within a second wherever it is, with one line on standard error that
// names the signal: "dumputil: ended by SIGTERM.". On Windows a closed
// console window, a logoff and a shutdown end it so, in Windows' words:
// "dumputil: ended: the console window was closed.", "... the user logged
// off.", "... Windows is shutting down.".
#pragma once

void exit_register(void (*routine)());
[[noreturn]] void exit_program(int code);

// From the moment the instrument was told a load comes until the load
// succeeded: an end by a signal then says that the load did not finish
// and must be made again, and so does an end by the break handler, in a
// line of its own after the handler's text. On Windows the computer is
// kept from sleeping meanwhile.
void exit_note_load_unfinished(bool unfinished);
// "Success END" has been printed: from now on the program ends with exit
// code 0 whatever ends it (a signal still gets its line).
void exit_note_load_succeeded();
