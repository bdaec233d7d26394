// The order of the listings: devices by name with their numbers counted
// (ttyS2 before ttyS10), holders by process id. Each host keeps the first
// of them in order as they come, in a fixed array, without sorting all.
#pragma once
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "ports/serial_ports.h"

// Names with their trailing numbers compared as numbers: ttyS2 before ttyS10.
inline bool serial_name_before(const SerialPort& a, const SerialPort& b)
{
    size_t a_stem = strcspn(a.name, "0123456789");
    size_t b_stem = strcspn(b.name, "0123456789");
    int stem = strncmp(a.name, b.name, std::max(a_stem, b_stem));
    if (stem != 0 || a_stem != b_stem)
        return stem != 0 ? stem < 0 : a_stem < b_stem;
    long a_number = strtol(a.name + a_stem, nullptr, 10);
    long b_number = strtol(b.name + b_stem, nullptr, 10);
    if (a_number != b_number)
        return a_number < b_number;
    return strcmp(a.name, b.name) < 0;
}

inline bool serial_pid_before(const SerialHolder& a, const SerialHolder& b)
{
    return a.pid < b.pid;
}

// Whether item would be among the first capacity in order, kept of them so far.
template <typename T, typename Before>
bool serial_keeps(const T* items, int kept, int capacity, const T& item, Before before)
{
    return kept < capacity || (capacity > 0 && before(item, items[kept - 1]));
}

// Keeps the first capacity items in order, whatever order they come in.
template <typename T, typename Before>
void serial_keep_in_order(T* items, int kept, int capacity, const T& item, Before before)
{
    if (!serial_keeps(items, kept, capacity, item, before))
        return;
    int at = kept < capacity ? kept : capacity - 1;
    while (at > 0 && before(item, items[at - 1])) {
        items[at] = items[at - 1];
        --at;
    }
    items[at] = item;
}
