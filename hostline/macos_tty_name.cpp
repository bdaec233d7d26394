#include "hostline/macos_tty_name.h"

#include <cstring>

bool is_macos_pty_slave_name(const char* path)
{
    static constexpr char PREFIX[] = "/dev/ttys";
    if (std::strncmp(path, PREFIX, sizeof PREFIX - 1) != 0)
        return false;
    const char* number = path + sizeof PREFIX - 1;
    if (*number == '\0')
        return false;
    for (const char* digit = number; *digit != '\0'; ++digit)
        if (*digit < '0' || *digit > '9')
            return false;
    return true;
}
