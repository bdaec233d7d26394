#include "hostline/host_tty_transmit_web.h"

#include "hostline/host_tx_queue.h"
#include "hostline/host_tx_release.h"
#include "hostline/line_backend.h"
#include "hostline/page_imports_web.h"

// The worker's timers (scheduler.postTask behind each wait) wake a
// millisecond or two late, more under load.
const TxReleaseRule TX_RELEASE_RULE = TX_RELEASE_RULE_LATE_WAKES;

namespace {

struct TxLine {
    bool open;
    int error; // the port was lost: nothing more is written
    size_t unheard; // bytes that had arrived, untaken, when the queue's last byte was written
    TxQueue queue;
};

TxLine lines[COM_PORTS];
uint8_t write_buffer[TX_QUEUE_SIZE];

TxLine& line_of(int com)
{
    return lines[com - 1];
}

int64_t release_at_ns(const TxLine& line)
{
    if (!line.open || line.error != 0)
        return INT64_MAX;
    return tx_queue_release_at_ns(line.queue);
}

void write_due(TxLine& line, int64_t now_ns)
{
    size_t count = tx_queue_due(line.queue, now_ns, write_buffer);
    if (count == 0)
        return;
    // What came before the queue's last byte is written answers none of the
    // program's bytes: counted here, marked by the program's next read
    // (host_tx_unheard_in_call), so that the machine still looks at it
    // before dropping it.
    if (count == line.queue.bytes.size()) {
        int held = page_port_held();
        if (held > 0)
            line.unheard = static_cast<size_t>(held);
    }
    // The page takes the whole write at once; the port's own writer then
    // puts it on the wire at the line's pace.
    if (page_port_write(write_buffer, count) != 0) {
        line.error = 1;
        return;
    }
    int64_t written = host_clock_ns();
    tx_queue_written(&line.queue, count, count, now_ns, written);
}

} // namespace

void host_tx_open(int com)
{
    TxLine& line = line_of(com);
    line.open = true;
    line.error = 0;
    line.unheard = 0;
    tx_queue_reset(&line.queue);
}

int64_t host_tx_write_due()
{
    int64_t next = INT64_MAX;
    for (TxLine& line : lines) {
        int64_t now = host_clock_ns();
        if (release_at_ns(line) <= now)
            write_due(line, now);
        int64_t at = release_at_ns(line);
        if (at < next)
            next = at;
    }
    return next;
}

void host_tx_close(int com)
{
    TxLine& line = line_of(com);
    line.open = false;
    line.queue.bytes.clear();
}

bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns)
{
    bool wake = false;
    return tx_queue_put(&line_of(com).queue, byte, start_ns, frame_ns, &wake);
}

void host_tx_flush(int com)
{
    line_of(com).queue.flushing = true;
}

void host_tx_message_ends(int com)
{
    line_of(com).queue.ended = true;
}

int host_tx_error(int com)
{
    return line_of(com).error;
}

bool host_tx_idle(int com)
{
    return line_of(com).queue.bytes.empty();
}

int64_t host_tx_wire_end_ns(int com)
{
    return line_of(com).queue.wire_end_ns;
}

int64_t host_tx_last_write_ns(int com)
{
    return line_of(com).queue.last_write_ns;
}

// One thread: no write is ever in progress while the program calls.
bool host_tx_begin_device_call(int, bool)
{
    return true;
}

void host_tx_end_device_call() {}

bool host_tx_queued_in_call(int com)
{
    return !line_of(com).queue.bytes.empty();
}

size_t host_tx_unheard_in_call(int com, size_t count)
{
    TxLine& line = line_of(com);
    size_t unheard = count < line.unheard ? count : line.unheard;
    line.unheard -= unheard;
    return unheard;
}
