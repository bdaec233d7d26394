// When a host writer that wakes late writes a line's queued bytes. Each
// byte waits until its start bit is due and is then written with every
// other byte that is due, in one write. A host whose timer wakes a
// millisecond or two late (Windows, Wine) would let the line run dry
// between writes if it woke only when a byte had waited its batch's time:
// the bytes written at a wake last only as long as they waited. So the
// first write of a burst waits a whole batch, and every later one comes
// while the bytes written before still have a margin of line time left.
#pragma once
#include <cstdint>

struct TxReleaseRule {
    int64_t hold_frames;      // the longest a byte waits for others to join its write
    int64_t min_batch_frames; // the least a write while the line is busy carries
    int64_t margin_ns;        // how late the writer may wake without the line running dry
    int64_t grace_ns;         // how long the program may take to queue a message's bytes
};

// The writer's rule, sized for timers that wake up to about 2 ms late.
extern const TxReleaseRule TX_RELEASE_RULE;

// What the rule looks at: the queue's oldest and newest byte (when each is
// due), the line's frame time and when the bytes already written will
// have left the wire by their own line time (0: nothing written yet).
struct TxReleaseLine {
    int64_t oldest_start_ns;
    int64_t newest_start_ns;
    int64_t frame_ns;
    int64_t wire_end_ns;
};

// When the writer next writes the bytes that are due by then.
int64_t tx_release_at_ns(const TxReleaseRule& rule, const TxReleaseLine& line);

// When written bytes will have left the wire: after those before them,
// each taking its frame's time, from when they were written.
int64_t tx_wire_end_after_write(int64_t wire_end_ns, int64_t written_ns, int64_t count, int64_t frame_ns);
