// The run's settings from the command line.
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
    const char* file_name; // points into a static buffer sized for the argument
};

extern RunSettings run_settings;

extern const char* const RATE_TEXT[5]; // by rate_index 1..4

void parse_command_line(int argc, char** argv);
// Upper-cases a..z and appends ".BIN" when the name has no '.'. Writes into
// out (room for strlen(name) + 5 bytes) and returns it.
char* normalize_file_name(const char* name, char* out);
void on_exit_cleanup();
[[noreturn]] void on_break();
