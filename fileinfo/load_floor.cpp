#include "fileinfo/load_floor.h"

namespace {

constexpr int BITS_PER_BYTE = 10; // start bit, eight data bits, stop bit
constexpr int PACKET_STREAM = 1024;
constexpr int GROUP = 7;
constexpr int BLOCK_FRAME_BYTES = 11; // F0 42 23 4C 04, number, length, checksum, F7
constexpr int PRE_PACKET_WAIT_MS = 10;
constexpr int FIRST_BYTE_POLL_MS = 4;
constexpr int NEXT_BYTE_POLL_MS = 2;
constexpr int STATUS_REPLY_BYTES = 7; // F0 42 3n 4C 41 code F7
constexpr int MOST_PACKETS = 512;      // 0x80000 stream bytes
constexpr int PAUSE_MS_PER_CENTI = 20;
constexpr int PAUSE_BASE_MS = 10;

double byte_s(uint32_t baud)
{
    return static_cast<double>(BITS_PER_BYTE) / static_cast<double>(baud);
}

} // namespace

double reply_floor_s(uint32_t baud, int ack_ms)
{
    // The F0 has arrived once its last bit is in; the first poll that finds
    // it is the first one at or after that moment.
    double arrived_ms = ack_ms + byte_s(baud) * 1000.0;
    int polls = 1;
    while (polls * FIRST_BYTE_POLL_MS < arrived_ms)
        ++polls;
    return (polls * FIRST_BYTE_POLL_MS + (STATUS_REPLY_BYTES - 1) * NEXT_BYTE_POLL_MS) / 1000.0;
}

LoadFloor load_floor(const FloorInput& in)
{
    LoadFloor f;
    long wire_bytes = 0;
    long full_groups = 0;
    for (uint32_t left = in.declared_size; left > 0;) {
        int n = left < static_cast<uint32_t>(PACKET_STREAM) ? static_cast<int>(left) : PACKET_STREAM;
        left -= static_cast<uint32_t>(n);
        ++f.packets;
        wire_bytes += BLOCK_FRAME_BYTES + n + (n + GROUP - 1) / GROUP;
        full_groups += n / GROUP; // a packet's last group waits only when full
    }
    if (f.packets == 0)
        return f;
    f.wire_s = static_cast<double>(wire_bytes) * byte_s(in.baud);
    f.packet_waits_s = (f.packets - 1) * PRE_PACKET_WAIT_MS / 1000.0;
    f.replies_s = (f.packets - 1) * reply_floor_s(in.baud, in.ack_ms);
    f.last_ack_s = in.ack_ms / 1000.0;
    f.group_waits_s = static_cast<double>(full_groups) * in.wait_ms / 1000.0;
    long pauses_ms = 0;
    for (int i = 0; i + 1 < in.pause_count; ++i)
        pauses_ms += in.pauses_ms[i];
    f.pauses_s = static_cast<double>(pauses_ms) / 1000.0;
    f.overlap_s = static_cast<double>(f.packets + (in.wait_ms > 0 ? full_groups : 0)) * byte_s(in.baud);
    f.total_s = f.wire_s + f.packet_waits_s + f.replies_s + f.last_ack_s + f.group_waits_s + f.pauses_s;
    return f;
}

int least_pause_ms(uint32_t baud, int ack_ms)
{
    // The reply floor is a whole number of milliseconds: polls of 4 and 2 ms.
    int reply_ms = static_cast<int>(reply_floor_s(baud, ack_ms) * 1000.0 + 0.5);
    return reply_ms / 10 * PAUSE_MS_PER_CENTI + PAUSE_BASE_MS;
}

LoadFloor least_load_floor(uint32_t baud, uint32_t declared_size, int wait_ms, int ack_ms)
{
    static int pauses_ms[MOST_PACKETS];
    FloorInput in;
    in.baud = baud;
    in.declared_size = declared_size;
    in.ack_ms = ack_ms;
    in.wait_ms = wait_ms;
    if (wait_ms > 0) {
        int pause = least_pause_ms(baud, ack_ms);
        for (int& p : pauses_ms)
            p = pause;
        in.pauses_ms = pauses_ms;
        in.pause_count = static_cast<int>((declared_size + PACKET_STREAM - 1) / PACKET_STREAM);
        if (in.pause_count > MOST_PACKETS)
            in.pause_count = MOST_PACKETS;
    }
    return load_floor(in);
}
