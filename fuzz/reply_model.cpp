#include "fuzz/reply_model.h"

namespace {

constexpr uint8_t F0 = 0xF0;
constexpr uint8_t F7 = 0xF7;
constexpr uint8_t REALTIME = 0xF8;

// The first bytes of the message that starts at the F0 at start and ends
// at the F7 at end, real-time bytes left out; only offsets 0 to 15 matter.
bool has_shape(const std::vector<uint8_t>& stream, size_t start, size_t end, ReplyShape shape)
{
    constexpr uint8_t MAKER = 0x42;
    uint8_t head[16];
    size_t length = 0; // message bytes before the F7
    for (size_t i = start; i < end && length < sizeof head; ++i)
        if (stream[i] < REALTIME)
            head[length++] = stream[i];
    // Bytes after offset 15 do not matter; length stays at 16 then.
    switch (shape) {
    case ANY_MESSAGE:
        return true;
    case STATUS_SUCCESS:
        return length > 5 && head[1] == MAKER && head[5] == 0x00;
    case RATE_CHANGE_ACK:
        return length > 6 && head[1] == MAKER && head[4] == 0x0E && head[5] == 0x00 && head[6] == 0x02;
    case VERSION_REPLY:
        return length > 14 && head[1] == MAKER;
    case IDENTITY_REPLY:
        return length > 2;
    }
    return false;
}

} // namespace

int count_replies(const std::vector<uint8_t>& stream, ReplyShape shape)
{
    int count = 0;
    size_t segment = 0; // first byte after the previous F7
    for (size_t end = 0; end < stream.size(); ++end) {
        if (stream[end] != F7)
            continue;
        // Any F0 since the previous F7 may open the message this F7 ends.
        bool found = false;
        for (size_t start = segment; start < end && !found; ++start)
            if (stream[start] == F0)
                found = has_shape(stream, start, end, shape);
        if (found)
            ++count;
        segment = end + 1;
    }
    return count;
}
