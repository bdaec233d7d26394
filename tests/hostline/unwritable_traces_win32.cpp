#include "tests/hostline/unwritable_traces.h"

#include <windows.h>

#include <string>

namespace {

// The system's own text for an error, as the program shows it: without the
// line break and the full stop at its end.
std::string system_text(DWORD error)
{
    char text[256];
    DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0,
                                  text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
        --length;
    return std::string(text, length);
}

std::string report(const char* path, DWORD error)
{
    return std::string("dumputil: DUMPUTIL_TRACE: ") + path + ": " + system_text(error) + "\n";
}

const char* const MISSING_FOLDER = "C:\\nonexistent-dumputil-folder\\TRACE.TXT";
// A folder that every Windows has.
const char* const FOLDER = "C:\\Windows";

} // namespace

const std::vector<UnwritableCase>& unwritable_traces()
{
    static const std::string missing_folder = report(MISSING_FOLDER, ERROR_PATH_NOT_FOUND);
    static const std::string folder = report(FOLDER, ERROR_ACCESS_DENIED);
    static const std::vector<UnwritableCase> rows = {
        {"missing_folder", MISSING_FOLDER, missing_folder.c_str(), false},
        {"folder", FOLDER, folder.c_str(), false},
    };
    return rows;
}
