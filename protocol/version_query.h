// Version query, link-rate handshake and load preparation.
#pragma once
#include <cstdint>
#include "datafile/file_header.h"

struct DeviceVersions {
    int16_t words[DATA_KIND_COUNT];
};

int16_t query_versions(DeviceVersions* versions);
void switch_link_rate();
void prepare_load(int8_t kind);
