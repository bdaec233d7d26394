// Text between the program, which works on UTF-8 bytes, and Windows' own
// calls, which take and give UTF-16.
#pragma once
#include <cstddef>

// text as UTF-16 in out, which holds capacity characters with the
// terminating one; false when it does not fit.
bool wide_from_utf8(const char* text, wchar_t* out, size_t capacity);
// The same back: text as UTF-8 in out, capacity bytes with the terminator.
// A lone surrogate (no character) becomes U+FFFD.
bool utf8_from_wide(const wchar_t* text, char* out, size_t capacity);
// How many UTF-16 characters the first size bytes of UTF-8 text make.
size_t wide_length_of_utf8(const char* text, size_t size);
