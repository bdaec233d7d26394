// What Linux and macOS share of their serial devices (serial_ports_posix.cpp:
// the user, the owner, group and mode of a device, the access judged from
// them) and what each of them adds to it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "ports/serial_ports.h"

// Paths that do not fit are not looked at: no such name is the host's.
inline bool serial_path_fits(int length, size_t size)
{
    return length >= 0 && static_cast<size_t>(length) < size;
}

// path under root; "/" adds nothing.
inline bool serial_path_under_root(const char* root, const char* path, char* out, size_t size)
{
    if (strcmp(root, "/") == 0)
        root = "";
    return serial_path_fits(snprintf(out, size, "%s%s", root, path), size);
}

inline bool serial_path_join(const char* dir, const char* name, char* out, size_t size)
{
    return serial_path_fits(snprintf(out, size, "%s/%s", dir, name), size);
}

// What the host itself says of the device (without the root) before its
// mode is judged: a UART without hardware on Linux, a Bluetooth port on
// macOS; SERIAL_OK when it says nothing.
SerialAccess serial_host_access(const char* root, const char* device);

// Whether the character device numbered rdev can be a terminal, as far as
// the host tells without opening it (Linux: its sysfs class); true when it
// does not tell.
bool serial_host_may_be_terminal(uint64_t rdev);
