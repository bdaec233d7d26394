// Console output. Text reaches the terminal at once, also without a line
// break. Integer conversions without 'l' (%d %3d %4d %02d %c %02X %04X)
// print their argument as a 16-bit value: %02X of -1 prints FFFF. The 'l'
// conversions (%06lX %08lX) take 32-bit values (pass unsigned long).
// A stream that takes no text (a full pipe that nobody reads) holds the
// program, but a signal that ends it still does, and a break (Ctrl+C, as
// at the key-pressed test) runs the break handler once the text is cut
// off; on the program's way out such a stream loses its text.
#pragma once

void con_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));  // standard output
void con_eprintf(const char* format, ...) __attribute__((format(printf, 1, 2))); // standard error

// A heading that ends without a line break, on standard output: what
// follows it there goes on on its line when it begins with a line break
// of its own. Anything else (a message that ends the program, a line on
// standard error) starts on a line of its own: the console ends the
// heading's line first.
void con_heading(const char* text);
// Ends an open heading's line now, as above: for lines written on standard
// error by others (the machine's, the exit's). Never waits long.
void con_end_heading_line();
