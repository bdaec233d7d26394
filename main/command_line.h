// The command line: the one writer of the run's settings.
#pragma once
#include <cstddef>

// Fills run_settings from the arguments. Ends the program itself on the
// usage text (exit code 0) and on every error (exit code 1).
void parse_command_line(int argc, char** argv);

// Upper-cases a..z and appends ".BIN" when the name has no '.'. Writes into
// out (size bytes; strlen(name) + 5 hold every name whole) and returns it;
// a result that does not fit is cut to size - 1 characters.
char* normalize_file_name(const char* name, char* out, size_t size);
