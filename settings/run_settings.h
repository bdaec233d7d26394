// The run's settings: written once by the command line's parser, before the
// port opens, and only read afterwards, by every layer of the program.
#pragma once
#include <cstdint>

enum OptionFlags : uint8_t {
    OPT_IPL = 0x01,
    OPT_NO_PAUSE = 0x02,
    OPT_NO_VERSION_CHECK = 0x04,
    OPT_RESTART = 0x08,
    OPT_FACTORY = 0x10,
};

struct RunSettings {
    uint8_t port;
    uint8_t rate_index;
    uint16_t wait_ms;
    uint8_t wait_given;
    uint8_t flags;
    const char* file_name; // points into a static buffer sized for the longest name a host opens
};

extern RunSettings run_settings;

extern const char* const RATE_TEXT[5]; // by rate_index 1..4
