// A new file for writing, made only where no file stands: never over an
// existing one, nor through a link to one.
#pragma once
#include <cstdio>

// nullptr with errno set (EEXIST when the path exists).
std::FILE* create_new_file(const char* path);
