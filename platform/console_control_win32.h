// The console control handlers of the Windows program. Windows runs them on
// a thread of its own when the console asks the program to stop; named
// here so that tests can call them as Windows does. Each takes its own
// events and passes the others on (returns FALSE).
#pragma once
#include <windows.h>

// Ctrl+C and Ctrl+Break that did not come as a key: kbd_interrupt_requested,
// and a wait for a key comes back at once.
BOOL WINAPI kbd_on_console_control(DWORD event);

// A closed console window, logoff and shutdown, each in Windows' words
// ("the console window was closed"): exit_termination_requested, and the
// main thread is woken from where it blocks. Returns only when the process has not ended within a bounded
// time, since Windows ends the process as soon as the handler returns.
BOOL WINAPI exit_on_console_control(DWORD event);
