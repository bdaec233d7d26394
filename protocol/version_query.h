// Version query, link-rate handshake and load preparation.
#pragma once
#include <cstdint>
#include "datafile/file_header.h"

struct DeviceVersions {
    int16_t words[DATA_KIND_COUNT];
};

// 0 when the versions came, else 1; *unheard (when given) tells whether
// not a byte came back at all, the reply itself or anything else.
int16_t query_versions(DeviceVersions* versions, bool* unheard = nullptr);
// Moves the instrument's link to the chosen rate; ends the program when it
// does not follow. versions_unheard: not a byte came back to the version
// query before it; when none comes to the identity request either, the
// port's device is named on standard error before the program ends.
void switch_link_rate(bool versions_unheard);
// When nothing answered on COMn at all, one line on the error output names
// the device behind it and how to choose another: "dumputil: no reply on
// COM1 (/dev/ttyS0, the default). Set DUMPUTIL_COM1 to the instrument's
// port; dumputil-ports lists them." A host with words of its own for the
// choice (the browser's page) gives them instead.
void report_no_reply(int com);
void prepare_load(int8_t kind);
