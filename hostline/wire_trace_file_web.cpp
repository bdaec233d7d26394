// The wire trace's file in the browser: the page keeps the trace's text
// and offers it as a download once the run ends. The page has no variable
// to name it; its name is the download's.
#include "hostline/page_imports_web.h"
#include "hostline/wire_trace_file.h"

namespace {

const char TRACE_NAME[] = "dumputil-trace.txt";
const intptr_t PAGE_TRACE = 1;

} // namespace

const char* wire_trace_file_path()
{
    return page_trace_wanted() ? TRACE_NAME : nullptr;
}

// The page's trace is no file on a disk and no device: it cannot be the
// file being loaded (that one the page holds as bytes) or the port.
bool wire_trace_file_same_file(const char*, const char*)
{
    return false;
}

bool wire_trace_file_is_device(const char*, const char*)
{
    return false;
}

intptr_t wire_trace_file_open(const char*, const char**)
{
    return PAGE_TRACE;
}

bool wire_trace_file_identity(intptr_t, uint64_t*, uint64_t*)
{
    return false;
}

size_t wire_trace_file_whole_write_max(intptr_t)
{
    return 0;
}

size_t wire_trace_file_room(intptr_t)
{
    return SIZE_MAX;
}

bool wire_trace_file_empty(intptr_t, const char**)
{
    return true;
}

bool wire_trace_file_write(intptr_t, const char* data, size_t size, size_t* written, const char**)
{
    page_trace_write(data, size);
    *written = size;
    return true;
}

void wire_trace_file_close(intptr_t) {}
