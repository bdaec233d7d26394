// The time of day: seconds since the epoch and milliseconds within the
// second, from the epoch time at start plus a monotonic clock's time since,
// so that it never steps back during the run.
#pragma once
#include <cstdint>

void clock_now(uint32_t* seconds, uint16_t* millis);
