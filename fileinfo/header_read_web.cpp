// A file's header in the browser: the one file the page was given, read
// through the page's imports as the load reads it.
#include "fileinfo/header_read.h"

#include <cstring>

#include "hostline/page_imports_web.h"

const char* read_header_bytes(const char* path, uint32_t header_offset, HeaderBytes* facts)
{
    double size = page_file_size(path, std::strlen(path));
    if (size < 0)
        return "No such file or directory";
    facts->length = static_cast<uint64_t>(size);
    unsigned char header[HEADER_BYTES];
    int got = facts->length > header_offset ? page_file_read(header_offset, header, sizeof header) : 0;
    for (int i = 0; i < HEADER_BYTES; ++i)
        facts->bytes[i] = i < got ? header[i] : -1;
    return nullptr;
}
