#include "pc/host_tty_transmit.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <unistd.h>

#include "pc/host_tty_os.h"
#include "pc/line_backend.h"
#include "pc/ring_buffer.h"

namespace {

// The line's pace keeps a working device far below this: one that leaves
// a whole queue unsent is taken for dead.
constexpr size_t QUEUE_SIZE = 4096;
// The oldest byte of a write waits at most this many characters' time, so
// that a write carries many bytes.
constexpr int64_t BATCH_FRAMES = 64;
// The timer fires this much later than the next write is due: a program
// that wakes on time has written by then, and the timer never fires.
constexpr int64_t TIMER_SLACK_FRAMES = 32;
// When the timer finds the program in the middle of a queue's change.
constexpr int64_t TIMER_RETRY_NS = 1'000'000;

struct TimedByte {
    int64_t start_ns;
    uint8_t byte;
};

struct TxLine {
    int fd = -1;
    int64_t frame_ns;
    int64_t newest_start_ns;
    bool blocked;
    volatile sig_atomic_t error; // a write that failed in the timer's handler
    int64_t last_write_ns;
    RingBuffer<TimedByte, QUEUE_SIZE> queue;
};

TxLine lines[COM_PORTS];
bool timer_ready;
int64_t timer_at_ns; // when the timer is set to fire, 0: not set

// The program's changes to a queue and the timer's writes exclude each
// other: the handler leaves a queue alone while the program is in one.
volatile sig_atomic_t program_in_queue;

void enter_queue()
{
    program_in_queue = 1;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

void leave_queue()
{
    std::atomic_signal_fence(std::memory_order_seq_cst);
    program_in_queue = 0;
}

TxLine& line_of(int com)
{
    return lines[com - 1];
}

int64_t next_write_ns(const TxLine& line)
{
    if (line.fd < 0 || line.queue.empty())
        return INT64_MAX;
    int64_t batch_end = line.queue.front().start_ns + BATCH_FRAMES * line.frame_ns;
    return line.newest_start_ns < batch_end ? line.newest_start_ns : batch_end;
}

// Writes the due bytes of one line in one write. Safe in the handler: it
// calls only write and the host clock, and is never run inside a section.
int write_due(TxLine& line, int64_t now_ns)
{
    uint8_t bytes[QUEUE_SIZE];
    size_t count = 0;
    for (size_t i = 0; i < line.queue.size(); ++i) {
        const TimedByte& queued = line.queue.items[(line.queue.head + i) % QUEUE_SIZE];
        if (queued.start_ns > now_ns)
            break;
        bytes[count++] = queued.byte;
    }
    if (count == 0)
        return 0;
    ssize_t n = write(line.fd, bytes, count);
    if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) {
            line.blocked = errno == EAGAIN;
            return 0;
        }
        return errno;
    }
    for (ssize_t i = 0; i < n; ++i)
        line.queue.pop();
    line.blocked = static_cast<size_t>(n) < count;
    if (n > 0)
        line.last_write_ns = host_clock_ns();
    return 0;
}

// The earliest time the timer must write at, over all lines.
int64_t timer_due_ns()
{
    int64_t due = INT64_MAX;
    for (const TxLine& line : lines) {
        int64_t next = next_write_ns(line);
        if (next != INT64_MAX && next + TIMER_SLACK_FRAMES * line.frame_ns < due)
            due = next + TIMER_SLACK_FRAMES * line.frame_ns;
    }
    return due;
}

void set_timer(int64_t at_ns, int64_t now_ns)
{
    timer_at_ns = at_ns == INT64_MAX ? 0 : at_ns;
    host_release_timer_set(timer_at_ns == 0 ? 0 : (at_ns > now_ns ? at_ns - now_ns : 1));
}

void on_release_timer()
{
    int64_t now = host_clock_ns();
    if (program_in_queue) {
        set_timer(now + TIMER_RETRY_NS, now);
        return;
    }
    for (TxLine& line : lines) {
        if (line.fd < 0 || line.queue.empty())
            continue;
        // What came before the queue's last byte is written answers none
        // of the program's bytes; the program is elsewhere, so it is
        // dropped here.
        if (line.newest_start_ns <= now) {
            uint8_t unheard[256];
            while (read(line.fd, unheard, sizeof unheard) == static_cast<ssize_t>(sizeof unheard)) {
            }
        }
        int error = write_due(line, now);
        if (error != 0 && line.error == 0)
            line.error = error;
    }
    set_timer(timer_due_ns(), now);
}

} // namespace

void host_tx_open(int com, int fd)
{
    if (!timer_ready)
        timer_ready = host_release_timer_start(on_release_timer);
    enter_queue();
    TxLine& line = line_of(com);
    line.fd = fd;
    line.frame_ns = 0;
    line.newest_start_ns = 0;
    line.blocked = false;
    line.error = 0;
    line.last_write_ns = 0;
    line.queue.clear();
    leave_queue();
}

void host_tx_close(int com)
{
    enter_queue();
    TxLine& line = line_of(com);
    line.fd = -1;
    line.queue.clear();
    line.blocked = false;
    leave_queue();
}

bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns)
{
    TxLine& line = line_of(com);
    enter_queue();
    bool queued = line.queue.push(TimedByte{start_ns, byte});
    if (queued) {
        line.frame_ns = frame_ns;
        line.newest_start_ns = start_ns;
    }
    leave_queue();
    if (!queued)
        return false;
    // Armed when the queue starts filling; set later by each write.
    int64_t due = timer_due_ns();
    if (timer_ready && (timer_at_ns == 0 || due < timer_at_ns))
        set_timer(due, host_clock_ns());
    return true;
}

int host_tx_write_due(int com, int64_t now_ns)
{
    TxLine& line = line_of(com);
    enter_queue();
    int error = line.error;
    line.error = 0;
    size_t before = line.queue.size();
    if (error == 0 && line.fd >= 0 && before > 0)
        error = write_due(line, now_ns);
    bool wrote = line.queue.size() != before;
    leave_queue();
    if (timer_ready && wrote)
        set_timer(timer_due_ns(), now_ns);
    return error;
}

size_t host_tx_queued(int com)
{
    return line_of(com).queue.size();
}

bool host_tx_all_due(int com, int64_t now_ns)
{
    const TxLine& line = line_of(com);
    return line.fd >= 0 && !line.queue.empty() && line.newest_start_ns <= now_ns;
}

int64_t host_tx_next_write_ns(int com)
{
    return next_write_ns(line_of(com));
}

bool host_tx_blocked(int com)
{
    return line_of(com).blocked;
}

int64_t host_tx_last_write_ns(int com)
{
    return line_of(com).last_write_ns;
}
