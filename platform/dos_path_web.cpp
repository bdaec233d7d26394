// DOS names in the browser: the page holds one file, and a name stands
// for it as it is (platform/files_web.cpp compares it, letter case aside).
// No folders: an argument that begins with '/' is always a switch.
#include "platform/dos_path.h"

#include <cstdio>
#include <cstring>

namespace {

char resolved[DOS_NAME_LONGEST + 1];
const char* failure;

} // namespace

void dos_path_typed_name(const char*) {}

const char* dos_path_failure()
{
    return failure;
}

const char* dos_path_resolve(const char* name)
{
    if (std::strlen(name) > DOS_NAME_LONGEST) {
        failure = "File name too long";
        return nullptr;
    }
    failure = nullptr;
    snprintf(resolved, sizeof resolved, "%s", name);
    return resolved;
}

const char* dos_path_resolve_quietly(const char* name)
{
    return dos_path_resolve(name);
}

bool dos_path_is_host_file(const char*, const char*)
{
    return false;
}
