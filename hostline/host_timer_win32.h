// Waitable timers for the host backend's waits on Windows: the program's
// sleeps and the transmit writer's wakes. Never a busy wait.
#pragma once
#include <cstdint>
#include <windows.h>

// A one-shot timer as precise as the host allows: a high-resolution one
// where Windows has them (10 1803 and later), else a plain one with the
// system's timer resolution raised to 1 ms for the process. nullptr when
// none can be made (waits then sleep in whole milliseconds).
HANDLE host_timer_create();

// Arms timer to fire ns from now (at least its finest step). False when
// it cannot be armed.
bool host_timer_set(HANDLE timer, int64_t ns);

// Waits ns (0 or less: returns at once) on timer.
void host_timer_sleep(HANDLE timer, int64_t ns);
