// The page writes no files: sample images are made by dumputil-file on a
// computer.
#include "fileinfo/new_file.h"

#include <cerrno>

std::FILE* create_new_file(const char*, NewFileRefusal* refusal)
{
    *refusal = NEW_FILE_FAILED;
    errno = EROFS;
    return nullptr;
}

const char NEW_FILE_DIRECTORY_WORD[] = "folder";
