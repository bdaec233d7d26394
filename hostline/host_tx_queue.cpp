#include "hostline/host_tx_queue.h"

#include <climits>

#include "hostline/host_tx_release.h"

namespace {

// A device that took less than it was given (its buffer full, or its write
// time-out ended the write) is tried again this much later.
constexpr int64_t RETRY_NS = 1'000'000;

} // namespace

void tx_queue_reset(TxQueue* queue)
{
    queue->flushing = false;
    queue->ended = false;
    queue->frame_ns = 0;
    queue->newest_start_ns = 0;
    queue->wire_end_ns = 0;
    queue->last_write_ns = 0;
    queue->retry_at_ns = 0;
    queue->bytes.clear();
}

bool tx_queue_put(TxQueue* queue, uint8_t byte, int64_t start_ns, int64_t frame_ns, bool* wake)
{
    *wake = false;
    bool was_empty = queue->bytes.empty();
    // The program waited for the line to send its last message: the wire
    // is idle now, however late the last writes were. Left as it was, a
    // write that came late would have the next message's first bytes
    // written in small batches, as if the wire were still busy.
    if (was_empty && queue->ended)
        queue->wire_end_ns = 0;
    bool new_frame = frame_ns != queue->frame_ns;
    if (!queue->bytes.push(TxTimedByte{start_ns, byte}))
        return false;
    queue->frame_ns = frame_ns;
    queue->newest_start_ns = start_ns;
    queue->ended = false;
    *wake = was_empty || new_frame;
    return true;
}

int64_t tx_queue_release_at_ns(const TxQueue& queue)
{
    if (queue.bytes.empty())
        return INT64_MAX;
    int64_t oldest = queue.bytes.front().start_ns;
    int64_t at = queue.flushing ? oldest
                                : tx_release_at_ns(TX_RELEASE_RULE, {oldest, queue.newest_start_ns, queue.frame_ns,
                                                                     queue.wire_end_ns, queue.ended});
    return at > queue.retry_at_ns ? at : queue.retry_at_ns;
}

size_t tx_queue_due(const TxQueue& queue, int64_t now_ns, uint8_t* bytes)
{
    size_t count = 0;
    for (size_t i = 0; i < queue.bytes.size(); ++i) {
        const TxTimedByte& queued = queue.bytes.items[(queue.bytes.head + i) % TX_QUEUE_SIZE];
        if (queued.start_ns > now_ns)
            break;
        bytes[count++] = queued.byte;
    }
    return count;
}

void tx_queue_written(TxQueue* queue, size_t written, size_t count, int64_t began_ns, int64_t ended_ns)
{
    for (size_t i = 0; i < written; ++i)
        queue->bytes.pop();
    if (written > 0) {
        queue->wire_end_ns = tx_wire_end_after_write(queue->wire_end_ns, began_ns, static_cast<int64_t>(written),
                                                     queue->frame_ns);
        queue->last_write_ns = ended_ns;
    }
    if (written < count)
        queue->retry_at_ns = ended_ns + RETRY_NS;
}
