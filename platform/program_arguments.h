// The program's arguments as UTF-8 text, the form every part of the
// program reads.
#pragma once

// Replaces argc and argv, as main got them, with the arguments as UTF-8.
// On Windows they are taken from the command line as Windows keeps it, in
// UTF-16: the narrow argv holds them in the ANSI code page, where a name in
// another script becomes "?" and where, on the East Asian code pages, a
// character's second byte can be an ASCII letter that upper-casing would
// change. Elsewhere argv is the bytes as typed and stays as it is.
void program_arguments(int* argc, char*** argv);
