#include "platform/dos_path.h"

#include <cstring>

namespace {

// The longest long path (\\?\) Windows opens, with the extension the
// program may append: a longer name is refused whole, never cut.
char path[DOS_NAME_LONGEST + 1];

} // namespace

// Windows finds the file whatever its letter case: the name as typed
// changes nothing.
void dos_path_typed_name(const char*) {}

// The file system matches letter case by its own rules, and every path
// Windows takes is a DOS path already. '/' becomes '\', which the
// long-path form (\\?\) requires.
const char* dos_path_failure()
{
    return "the name is too long";
}

const char* dos_path_resolve(const char* name)
{
    size_t total = std::strlen(name);
    if (total >= sizeof path)
        return nullptr;
    for (size_t i = 0; i <= total; ++i)
        path[i] = name[i] == '/' ? '\\' : name[i];
    return path;
}

// Nothing is printed here in any case.
const char* dos_path_resolve_quietly(const char* name)
{
    return dos_path_resolve(name);
}

// As on DOS, every argument that begins with '/' is a switch here.
bool dos_path_is_host_file(const char*, const char*)
{
    return false;
}
