// The test process's environment, as the program reads it with getenv.
#pragma once

// Sets name to value; nullptr removes it.
void set_environment(const char* name, const char* value);
