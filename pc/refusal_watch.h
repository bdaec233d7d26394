// What the machine looks for in every byte that comes in, taken by the
// program or dropped unread: a short message of the instrument's maker that
// refuses something. A status reply carries no packet number, so a stale
// success can answer a request in place of its own reply; the refusal that
// follows it would then be flushed away unread. A refusal, though, is
// always news, wherever it stands.
#pragma once
#include <cstdint>

struct RefusalWatch {
    bool on;
    uint8_t maker_id;
    uint8_t code_offset;
    uint8_t shorter_than; // a message this long or longer is no status reply
    int8_t index;         // where the next byte of the message goes; -1: none open
    bool maker_matches;
    uint8_t code;         // the message's byte at code_offset so far
    uint8_t refused;      // the first refusal's code; 0: none seen
};

// A message of the maker's cut off before its code answers nothing as a
// success would: it counts as a refusal of this code (no status has it).
constexpr uint8_t REFUSAL_WITHOUT_CODE = 0xFF;

// From now on: a message 0xF0, maker_id at offset 1, ended by 0xF7 and
// shorter than shorter_than bytes, with a non-zero byte at code_offset, is
// a refusal; so is one that ends before its code (REFUSAL_WITHOUT_CODE). Real-time bytes (0xF8 and above) stand outside the offsets;
// an 0xF0 begins a message afresh.
void refusal_watch_begin(RefusalWatch* watch, uint8_t maker_id, int code_offset, int shorter_than);
void refusal_watch_end(RefusalWatch* watch);
void refusal_watch_byte(RefusalWatch* watch, uint8_t byte);
