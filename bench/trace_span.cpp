#include "bench/trace_span.h"

#include <cstdio>
#include <cstring>

#include "protocol/wire_format.h"

namespace {

constexpr int COMMAND_OFFSET = 4;
constexpr int NUMBER_LOW_OFFSET = 5;
constexpr int NUMBER_HIGH_OFFSET = 6;

// The message the host is sending, as far as the trace has shown it.
struct HostMessage {
    int index = -1; // -1 outside a message
    double started_ms = 0;
    bool data_block = false;
    int number = 0;
};

} // namespace

TraceSpan read_trace_span(const std::string& path)
{
    TraceSpan span;
    FILE* file = std::fopen(path.c_str(), "r");
    if (file == nullptr)
        return span;
    HostMessage m;
    bool packet0_sent = false;
    bool have_first = false;
    char line[256];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        double ms = 0;
        char who[16];
        unsigned byte = 0;
        // Notes ("# host closed the line") and unheard bytes carry no load.
        if (std::sscanf(line, "%lf %15s %x", &ms, who, &byte) != 3 || std::strstr(line, "unheard") != nullptr)
            continue;
        if (std::strcmp(who, "sim>host") == 0) {
            if (packet0_sent && byte == SYSEX_START) {
                span.last_reply_ms = ms;
                span.found = have_first;
                break;
            }
            continue;
        }
        if (byte == SYSEX_START) {
            m = HostMessage();
            m.index = 0;
            m.started_ms = ms;
            continue;
        }
        if (m.index < 0)
            continue;
        ++m.index;
        if (m.index == COMMAND_OFFSET && byte == CMD_DATA_BLOCK) {
            m.data_block = true;
            ++span.blocks;
            if (!have_first) {
                have_first = true;
                span.first_block_ms = m.started_ms;
            }
        } else if (m.data_block && m.index == NUMBER_LOW_OFFSET) {
            m.number = static_cast<int>(byte);
        } else if (m.data_block && m.index == NUMBER_HIGH_OFFSET) {
            m.number |= static_cast<int>(byte) << 7;
        } else if (byte == SYSEX_END) {
            if (m.data_block && m.number == 0)
                packet0_sent = true;
            m.index = -1;
        }
    }
    std::fclose(file);
    return span;
}
