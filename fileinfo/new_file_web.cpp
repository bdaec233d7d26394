// The page writes no files: sample images are made by dumputil-file on a
// computer.
#include "fileinfo/new_file.h"

#include <cerrno>

std::FILE* create_new_file(const char*)
{
    errno = EROFS;
    return nullptr;
}
