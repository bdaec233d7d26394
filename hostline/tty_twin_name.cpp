#include "hostline/tty_twin_name.h"

#include <cstring>

namespace {

struct TwinPrefixes {
    const char* dial_in;
    const char* call_out;
};

const TwinPrefixes TWINS[] = {{"tty.", "cu."}, {"ttyS", "cua"}, {"ttyu", "cuau"}};

const char* base_name(const char* path)
{
    const char* slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

// base_a under dial_in's prefix, base_b under call_out's, the rest the same.
bool named_as(const char* base_a, const char* base_b, const TwinPrefixes& twin)
{
    size_t in_length = std::strlen(twin.dial_in);
    size_t out_length = std::strlen(twin.call_out);
    if (std::strncmp(base_a, twin.dial_in, in_length) != 0 || std::strncmp(base_b, twin.call_out, out_length) != 0)
        return false;
    const char* rest = base_a + in_length;
    return *rest != '\0' && std::strcmp(rest, base_b + out_length) == 0;
}

} // namespace

bool tty_names_are_twins(const char* a, const char* b)
{
    const char* base_a = base_name(a);
    const char* base_b = base_name(b);
    // The same folder: /dev/tty.X and /dev/cu.X, not two folders' devices.
    if (base_a - a != base_b - b || std::strncmp(a, b, static_cast<size_t>(base_a - a)) != 0)
        return false;
    for (const TwinPrefixes& twin : TWINS)
        if (named_as(base_a, base_b, twin) || named_as(base_b, base_a, twin))
            return true;
    return false;
}
