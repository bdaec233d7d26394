// Files in the browser: the one file the page was given (picked or
// dropped), which the worker holds. It is found by its name, letter case
// aside, as a DOS name finds its file; no other file exists.
#include "platform/host_files.h"

#include <cstring>

#include "hostline/page_imports_web.h"

namespace {

// The page's file is the only one: its handle is 1.
constexpr HostFile PAGE_FILE = 1;
const char* open_failure = "";
uint64_t page_file_bytes;

} // namespace

HostFile host_file_open_regular(const char* path)
{
    double size = page_file_size(path, std::strlen(path));
    if (size < 0) {
        open_failure = "No such file or directory";
        return HOST_NO_FILE;
    }
    page_file_bytes = static_cast<uint64_t>(size);
    return PAGE_FILE;
}

const char* host_file_open_failure()
{
    return open_failure;
}

ptrdiff_t host_file_read_at(HostFile file, void* buffer, size_t size, uint64_t offset)
{
    if (file != PAGE_FILE)
        return -1;
    if (offset >= page_file_bytes)
        return 0;
    return page_file_read(static_cast<double>(offset), buffer, size);
}

uint64_t host_file_size(HostFile file)
{
    return file == PAGE_FILE ? page_file_bytes : 0;
}

bool host_file_identity(HostFile file, uint64_t* volume, uint64_t* index)
{
    if (file != PAGE_FILE)
        return false;
    *volume = 0;
    *index = 1;
    return true;
}

void host_file_close(HostFile) {}
