#include "platform/stdio_text.h"

// A terminal shows the bytes in the locale's charset, as every program's.
void stdio_text_as_utf8() {}
