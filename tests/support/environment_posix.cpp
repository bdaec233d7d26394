/*
 * Replaces any earlier value; an empty one stays set, unlike null.
 */
#include "tests/support/environment.h"

#include <cstdlib>

void set_environment(const char* name, const char* value)
{
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
