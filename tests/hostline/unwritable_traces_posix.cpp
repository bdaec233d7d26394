#include "tests/hostline/unwritable_traces.h"

const std::vector<UnwritableCase>& unwritable_traces()
{
    static const std::vector<UnwritableCase> rows = {
        {"missing_folder", "/nonexistent-dumputil-folder/TRACE.TXT",
         "dumputil: DUMPUTIL_TRACE: /nonexistent-dumputil-folder/TRACE.TXT: No such file or directory\n", false},
        {"full", "/dev/full", "dumputil: DUMPUTIL_TRACE: /dev/full: No space left on device\n", true},
    };
    return rows;
}
