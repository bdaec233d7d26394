// The wire trace's file in the browser: none yet. The page has no
// variables and no files to write; a trace there is to come as a download.
#include "hostline/wire_trace_file.h"

const char* wire_trace_file_path()
{
    return nullptr;
}

bool wire_trace_file_same_file(const char*, const char*)
{
    return false;
}

bool wire_trace_file_is_device(const char*, const char*)
{
    return false;
}

intptr_t wire_trace_file_open(const char*, const char** reason)
{
    *reason = "the browser's page writes no files";
    return -1;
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

bool wire_trace_file_empty(intptr_t, const char** reason)
{
    *reason = "the browser's page writes no files";
    return false;
}

bool wire_trace_file_write(intptr_t, const char*, size_t, size_t* written, const char** reason)
{
    *written = 0;
    *reason = "the browser's page writes no files";
    return false;
}

void wire_trace_file_close(intptr_t) {}
