#include "hostline/device_failure.h"

#include <cstdio>

size_t device_failure_line(char* text, size_t size, int com, const char* device, const char* reason)
{
    int length = snprintf(text, size, "dumputil: COM%d: %s: %s\n", com, device, reason);
    if (length < 0)
        return 0;
    return static_cast<size_t>(length) < size ? static_cast<size_t>(length) : size - 1;
}
