// Windows' own words for an error code, as UTF-8 text.
#pragma once
#include <cstddef>

// The system's message for error, in UTF-8 (the console shows the
// program's text as UTF-8; the ANSI message's bytes would be another
// code page's), without the line break and final full stop it ends with,
// so that it reads like the POSIX host's reasons. Written into text;
// nullptr when Windows has no message for it.
const char* system_message(unsigned long error, char* text, size_t size);
