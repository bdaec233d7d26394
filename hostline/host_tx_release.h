// When a host writer writes a line's queued bytes. Each byte waits until
// its start bit is due and is then written with every other byte that is
// due, in one write. A writer whose wakes come late would let the line run
// dry between writes if it woke only when a byte had waited its batch's
// time: the bytes written at a wake last only as long as they waited. So
// the first write of a burst waits a whole batch, and every later one
// comes while the bytes written before still have a margin of line time
// left. One rule for every host; its figures are sized by how late the
// host's wakes come, and each host's writer names the figures it uses.
#pragma once
#include <cstdint>

struct TxReleaseRule {
    int64_t hold_frames;      // the longest a byte waits for others to join its write
    int64_t min_batch_frames; // the least a write while the line is busy carries
    int64_t margin_ns;        // how late the writer may wake without the line running dry
    int64_t grace_ns;         // how long the program may take to queue a message's bytes
};

// For waits that wake up to about 2 ms late (Windows' high-resolution
// timers, Wine's). 96 frames at 115 200 baud is 8.3 ms, so a wake 3 ms
// before the line runs dry still writes 5.3 ms of bytes (a write every 60
// frames or so), and a byte is written at most 96 frames plus the first
// wake's lateness (2 ms: 23 frames) after its time: within 128.
inline constexpr TxReleaseRule TX_RELEASE_RULE_LATE_WAKES = {
    .hold_frames = 96,
    .min_batch_frames = 16,
    .margin_ns = 3'000'000,
    .grace_ns = 1'000'000,
};
// For waits that wake within a fraction of a millisecond (pselect on a POSIX
// host, with the timer slack made small): a write every 115 frames or so,
// and a byte written at most 120 frames plus the wake's lateness (0.5 ms:
// 6 frames at 115 200 baud) after its time.
inline constexpr TxReleaseRule TX_RELEASE_RULE_PRECISE_WAKES = {
    .hold_frames = 120,
    .min_batch_frames = 16,
    .margin_ns = 500'000,
    .grace_ns = 1'000'000,
};

// The rule of this host's writer (host_tty_transmit_<platform>.cpp).
extern const TxReleaseRule TX_RELEASE_RULE;

// What the rule looks at: the queue's oldest and newest byte (when each is
// due), the line's frame time, when the bytes already written will have
// left the wire by their own line time (0: nothing written yet), and
// whether the message has ended: the program waits for the line to have
// sent it, so no byte joins the last ones and they need no grace.
struct TxReleaseLine {
    int64_t oldest_start_ns;
    int64_t newest_start_ns;
    int64_t frame_ns;
    int64_t wire_end_ns;
    bool ended = false;
};

// When the writer next writes the bytes that are due by then.
int64_t tx_release_at_ns(const TxReleaseRule& rule, const TxReleaseLine& line);

// When written bytes will have left the wire: after those before them,
// each taking its frame's time, from when they were written.
int64_t tx_wire_end_after_write(int64_t wire_end_ns, int64_t written_ns, int64_t count, int64_t frame_ns);
