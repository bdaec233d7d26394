// The program's way out. The routine registered here runs exactly once on
// every way the process ends (return from main, exit_program, the break
// handler's exit, SIGTERM and SIGHUP), before the machine's host devices
// and the console are restored. SIGTERM and SIGHUP end the program with
// exit code 1 within a second wherever it is.
#pragma once

void exit_register(void (*routine)());
[[noreturn]] void exit_program(int code);
