#include "tests/support/environment.h"

#include <cstdlib>

// An empty value removes the variable on Windows.
void set_environment(const char* name, const char* value)
{
    _putenv_s(name, value != nullptr ? value : "");
}
