// The least time a load can take on the wire, worked out from the protocol
// and the program's own waits rather than measured: from the first byte of
// the first data block to the first byte of the status reply to packet 0,
// the last one sent. The benchmarks hold their loads against it, and
// dumputil-file tells it for a file before any load.
#pragma once
#include <cstdint>

struct FloorInput {
    uint32_t baud = 115200;
    uint32_t declared_size = 0; // stream bytes: the file's length plus its checksum byte
    int ack_ms = 5;             // the instrument's processing time before each status reply
    int wait_ms = 0;            // the /W wait after each full group of seven stream bytes
    // The pauses after the status replies as the program printed them (/W),
    // one per reply in order; the pause after the last reply falls after
    // the span and is not counted.
    const int* pauses_ms = nullptr;
    int pause_count = 0;
};

// The floor in seconds, term by term.
struct LoadFloor {
    int packets = 0;
    double wire_s = 0;         // every data block byte at 10 bit times
    double packet_waits_s = 0; // 10 ms before each packet but the first
    double replies_s = 0;      // each reply but the last, as receive_message takes it
    double last_ack_s = 0;     // the processing time before the reply to packet 0, where the span ends
    double group_waits_s = 0;  // /W after each full group
    double pauses_s = 0;       // /W after each reply but the last
    double total_s = 0;
    // Not in the total: the byte times that waits would run alongside if
    // they began when a byte was handed to the transmitter, one byte time
    // before its end, rather than when it has left the wire (the polls for
    // each reply after a packet's last byte, and with /W the wait after
    // each full group): how far under the floor such a program could come.
    // The program waits for the wire first, so its loads cannot.
    double overlap_s = 0;
};

// The least time receive_message needs for one status reply, counted from
// the end of the packet's last byte: polls 4 ms apart until the reply's F0
// has arrived after the processing time, then 2 ms for each further byte.
double reply_floor_s(uint32_t baud, int ack_ms);

LoadFloor load_floor(const FloorInput& in);

// The least pause that dumputil prints after a status reply with /W: its
// clock counts the reply in hundredths of a second, and the pause is 20 ms
// for each of them plus 10 ms; a reply of reply_floor_s spans at least
// that many whole hundredths.
int least_pause_ms(uint32_t baud, int ack_ms);

// The floor of a load of declared_size stream bytes with /W wait_ms (0:
// without /W), each reply taking reply_floor_s and each /W pause
// least_pause_ms.
LoadFloor least_load_floor(uint32_t baud, uint32_t declared_size, int wait_ms, int ack_ms = 5);
