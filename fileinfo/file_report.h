// What dumputil-file tells about one file: its header's fields, its sizes
// and packets, the verdict of dumputil's header check and length rule with
// the message dumputil prints when it refuses, and the least time a load
// takes at each rate, without /W and with /W1 to /W9.
#pragma once
#include <cstdio>

// The lines for path, header at offset 0 (8192 with ipl). 0 when dumputil
// would load the file, 1 otherwise.
int report_file(std::FILE* out, const char* path, bool ipl);

// The rates of /B1 to /B4, and the processing time per packet that the
// load times take for the instrument (q7sim's default).
constexpr unsigned long REPORT_RATES[4] = {28800, 38400, 57600, 115200};
constexpr int REPORT_ACK_MS = 5;
