// Which replies a byte stream from the instrument holds, judged on the
// stream alone, apart from the program: a message as the program collects
// it runs from an F0 to the first F7 after it, real-time bytes (F8..FF)
// left out. Each reply the program accepts uses up such a message, so the
// count of distinct F7s that end a message of some shape bounds how often
// the program may accept one of that shape.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

enum ReplyShape {
    ANY_MESSAGE,      // F0 ... F7
    STATUS_SUCCESS,   // the maker's 0x42 at offset 1, code 0x00 at offset 5, the F7 after it
    RATE_CHANGE_ACK,  // the maker's 0x42 at offset 1, 0E 00 02 at offsets 4 to 6, the F7 after them
    VERSION_REPLY,    // the maker's 0x42 at offset 1, offsets 5 to 14, the F7 after them
    IDENTITY_REPLY,   // offset 2, the F7 after it
};

int count_replies(const std::vector<uint8_t>& stream, ReplyShape shape);
