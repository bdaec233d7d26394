// The text that a program prints with stdio (printf, fputs), shown as the
// UTF-8 it is.
#pragma once

// Call once at the start of a program that prints with stdio. A Windows
// console shows the bytes written to it in its output code page (the OEM
// one: "é" as "Θ"), and the programs' text is UTF-8: while the program
// runs, a console it writes to shows UTF-8, and gets its own code page back
// when the program ends, also by Ctrl+C, Ctrl+Break or a closed window. A
// file or a pipe gets the bytes as they are. Elsewhere nothing changes.
void stdio_text_as_utf8();
