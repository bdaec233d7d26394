// The text that a program prints with stdio (printf, fputs), shown as the
// UTF-8 it is.
#pragma once

// Call once at the start of a program that prints with stdio. A Windows
// console shows the bytes written to it in a code page (the OEM one: "é"
// as "Θ"), and the programs' text is UTF-8: what the program prints to a
// console goes to it as UTF-16 (WriteConsoleW), in the order printed. A
// file or a pipe gets the bytes as they are. Elsewhere nothing changes.
void stdio_text_as_utf8();
