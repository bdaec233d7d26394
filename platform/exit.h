// The program's way out. The routine registered here runs exactly once on
// every way the process ends (return from main, exit_program, the break
// handler's exit, SIGTERM and SIGHUP), before the machine's host devices
// and the console are restored. SIGTERM and SIGHUP end the program with
// exit code 1 within a second wherever it is, with one line on standard
// error: "dumputil: ended by SIGTERM." (or SIGHUP).
#pragma once

void exit_register(void (*routine)());
[[noreturn]] void exit_program(int code);

// From the moment the instrument was told a load comes until the load
// succeeded: an end by SIGTERM or SIGHUP then says that the load did not
// finish and must be made again.
void exit_note_load_unfinished(bool unfinished);
