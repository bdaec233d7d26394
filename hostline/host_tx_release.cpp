#include "hostline/host_tx_release.h"

int64_t tx_release_at_ns(const TxReleaseRule& rule, const TxReleaseLine& line)
{
    // A message that is all queued goes once its last byte is due (after
    // the grace, so that a burst the program is still queueing is not
    // taken for one that ended); others once their oldest byte has waited
    // a batch.
    int64_t at = line.oldest_start_ns + rule.hold_frames * line.frame_ns;
    int64_t grace = line.ended ? 0 : rule.grace_ns;
    if (line.newest_start_ns + grace < at)
        at = line.newest_start_ns + grace;
    // While the bytes written before still fill the wire, the next write
    // comes a margin before they run out, unless it would carry too little:
    // a line that holds less than that waits for a batch, as at the start.
    int64_t refill = line.wire_end_ns - rule.margin_ns;
    if (refill >= line.oldest_start_ns + rule.min_batch_frames * line.frame_ns && refill < at)
        at = refill;
    return at;
}

int64_t tx_wire_end_after_write(int64_t wire_end_ns, int64_t written_ns, int64_t count, int64_t frame_ns)
{
    int64_t from = wire_end_ns > written_ns ? wire_end_ns : written_ns;
    return from + count * frame_ns;
}
