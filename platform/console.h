// Console output. Text reaches the terminal at once, also without a line
// break. Integer conversions without 'l' (%d %3d %4d %02d %c %02X %04X)
// print their argument as a 16-bit value: %02X of -1 prints FFFF. The 'l'
// conversions (%06lX %08lX) take 32-bit values (pass unsigned long).
#pragma once

void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
void con_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2))); // standard error
