// A line's queue of bytes on their way, as every host's writer keeps it:
// each byte with the time its start bit is due, written when the release
// rule (hostline/host_tx_release.h) lets the write go, never before its time.
// The writer holds its own lock around each of these.
#pragma once
#include <cstddef>
#include <cstdint>

#include "hostline/ring_buffer.h"

// The line's pace keeps a working device far below this: one that leaves
// a whole queue unsent is taken for dead.
constexpr size_t TX_QUEUE_SIZE = 4096;

struct TxTimedByte {
    int64_t start_ns;
    uint8_t byte;
};

struct TxQueue {
    bool flushing; // every byte goes as soon as it is due
    bool ended;    // no byte follows until the queue is empty
    int64_t frame_ns;
    int64_t newest_start_ns;
    int64_t wire_end_ns;   // when the bytes written will have left the wire
    int64_t last_write_ns; // host clock at the end of the last write taken
    int64_t retry_at_ns;   // after a write the device did not take whole
    RingBuffer<TxTimedByte, TX_QUEUE_SIZE> bytes;
};

// Empty, nothing written.
void tx_queue_reset(TxQueue* queue);
// Queues a byte; false when the queue is full. *wake is set when the
// writer must hear of it: the queue starts filling, or the frame changed
// (later bytes of the same frame only ever make the next write later).
bool tx_queue_put(TxQueue* queue, uint8_t byte, int64_t start_ns, int64_t frame_ns, bool* wake);
// When the writer next writes the due bytes; INT64_MAX when none waits.
int64_t tx_queue_release_at_ns(const TxQueue& queue);
// Copies into bytes (room for TX_QUEUE_SIZE) those due by now_ns, in order;
// how many.
size_t tx_queue_due(const TxQueue& queue, int64_t now_ns, uint8_t* bytes);
// The device took written of the count bytes of a write that began at
// began_ns and ended at ended_ns: they leave the queue, and the rest, if
// any, waits a moment before it is tried again.
void tx_queue_written(TxQueue* queue, size_t written, size_t count, int64_t began_ns, int64_t ended_ns);
