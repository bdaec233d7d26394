/*
 * Steps through incoming bytes one at a time, with index as the parse state, and keeps the first
 * refusal until the next begin.
 */
#include "pc/refusal_watch.h"

namespace {

constexpr uint8_t MESSAGE_START = 0xF0;
constexpr uint8_t MESSAGE_END = 0xF7;
constexpr uint8_t REALTIME_FIRST = 0xF8;

} // namespace

void refusal_watch_begin(RefusalWatch* watch, uint8_t maker_id, int code_offset, int shorter_than)
{
    *watch = RefusalWatch{};
    // Offset 1 is the maker's, so the code must lie beyond it; the 127 cap keeps index within
    // int8_t. Other arguments leave the watch off.
    watch->on = code_offset > 1 && shorter_than > code_offset + 1 && shorter_than <= 127;
    watch->maker_id = maker_id;
    watch->code_offset = static_cast<uint8_t>(code_offset);
    watch->shorter_than = static_cast<uint8_t>(shorter_than);
    watch->index = -1;
}

void refusal_watch_end(RefusalWatch* watch)
{
    // A code already caught stays in refused.
    watch->on = false;
}

void refusal_watch_byte(RefusalWatch* watch, uint8_t byte)
{
    RefusalWatch& w = *watch;
    if (!w.on || w.refused != 0 || byte >= REALTIME_FIRST)
        return;
    if (byte == MESSAGE_START) {
        w.index = 1;
        w.maker_matches = false;
        w.code = 0;
        return;
    }
    if (w.index < 0)
        return;
    if (byte == MESSAGE_END) {
        // index is where the end byte stands: with code_offset 4, an end at 4 means no code came.
        if (w.maker_matches && w.index <= w.code_offset)
            w.refused = REFUSAL_WITHOUT_CODE;
        else if (w.maker_matches && w.code != 0)
            w.refused = w.code;
        w.index = -1;
        return;
    }
    if (w.index == 1)
        w.maker_matches = byte == w.maker_id;
    if (w.index == w.code_offset)
        w.code = byte;
    // The message's F7 would stand at index + 1: too long to be a status.
    if (++w.index >= w.shorter_than - 1)
        w.index = -1;
}
