// Trace files that cannot be written, each with the line that reports it.
// The paths and the reasons are the host's own
// (unwritable_traces_<platform>.cpp).
#pragma once
#include <ostream>
#include <vector>

struct UnwritableCase {
    const char* name;
    const char* path;
    const char* message;
    bool only_where_present; // a device that not every host has
};

inline void PrintTo(const UnwritableCase& row, std::ostream* os)
{
    *os << row.name;
}

const std::vector<UnwritableCase>& unwritable_traces();
