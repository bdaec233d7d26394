#include "platform/stdio_text.h"

// The page's console takes UTF-8.
void stdio_text_as_utf8() {}
