// Test control of the console: text kept in memory instead of written out.
#pragma once
#include <cstddef>

// While a sink is set, what con_printf (fd 1) and con_eprintf (fd 2) would
// write goes to sink instead, in the same pieces; nullptr writes again.
void con_test_capture(void (*sink)(int fd, const char* text, size_t size));
