#include "platform/dos_path.h"

#include <cstring>

namespace {

// Room for the longest command line Windows passes to a program (32 767
// characters) plus the extension the program may append: names are never
// cut.
char path[32 * 1024 + 16];

} // namespace

// Windows finds the file whatever its letter case: the name as typed
// changes nothing.
void dos_path_typed_name(const char*) {}

// The file system matches letter case by its own rules, and every path
// Windows takes is a DOS path already. '/' becomes '\', which the
// long-path form (\\?\) requires.
const char* dos_path_resolve(const char* name)
{
    size_t total = std::strlen(name);
    if (total >= sizeof path)
        return nullptr;
    for (size_t i = 0; i <= total; ++i)
        path[i] = name[i] == '/' ? '\\' : name[i];
    return path;
}
