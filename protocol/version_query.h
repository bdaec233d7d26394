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
void prepare_load(int8_t kind);
