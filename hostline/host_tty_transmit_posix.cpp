#include "hostline/host_tty_transmit_posix.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <fcntl.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "hostline/host_tty_os_posix.h"
#include "hostline/host_tx_queue.h"
#include "hostline/host_tx_release.h"
#include "hostline/host_wait_posix.h"
#include "hostline/line_backend.h"

// The writers' waits are pselect with the timer slack made small
// (host_prepare_timer_precision).
const TxReleaseRule TX_RELEASE_RULE = TX_RELEASE_RULE_PRECISE_WAKES;

namespace {

// With nothing queued the writer still looks round this often.
constexpr int64_t IDLE_NS = 1'000'000'000;
constexpr size_t WRITER_STACK_SIZE = 64 * 1024;

struct TxLine {
    int fd = -1;
    int error;
    // Bytes the device held when the queue's last byte was written: the
    // first ones the program reads next came before it.
    size_t unheard;
    TxQueue queue;
};

// The lines are shared by the program's thread and the writer, and only
// touched inside the lock; writes are made inside it too (a non-blocking
// write takes microseconds), so that the program's reads fall between them.
// While the program's thread waits in the machine it writes the due bytes
// itself, at the wakes its wait has anyway (program_writes), and the writer
// sleeps: one thread wakes for each write, not two. Everywhere else (a
// console write that blocks, a close) the writer writes them. It waits
// outside the lock, in select on a pipe that the program writes to when a
// queue starts filling or when it leaves a wait with bytes still queued.
pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
TxLine lines[COM_PORTS];

// Set up once, by the first open; the writer waits between loads and ends
// with the process. Only around a fork does it stop (writer_stop) and
// start again: a child inherits no thread, but it does inherit every lock
// the writer might hold at that moment, its allocator's among them.
bool writer_started;
bool writer_stop; // inside the lock
bool program_writes; // inside the lock: the program's thread is in a wait and writes
bool restart_after_fork;
pthread_t writer_thread;
int wake_pipe[2] = {-1, -1};
uint8_t write_buffer[TX_QUEUE_SIZE]; // used inside the lock alone

TxLine& line_of(int com)
{
    return lines[com - 1];
}

// When the writer next writes the line's due bytes; INT64_MAX: nothing to.
int64_t release_at_ns(const TxLine& line)
{
    if (line.fd < 0 || line.error != 0)
        return INT64_MAX;
    return tx_queue_release_at_ns(line.queue);
}

// Writes the bytes of line that are due by now_ns in one write, inside the
// lock.
void write_due(TxLine& line, int64_t now_ns)
{
    size_t count = tx_queue_due(line.queue, now_ns, write_buffer);
    if (count == 0)
        return;
    // What came before the queue's last byte is written answers none of the
    // program's bytes. The program may be elsewhere: it is counted here,
    // and the program's next read marks it (host_tx_unheard_in_call), so
    // that the machine still looks at it before dropping it.
    if (count == line.queue.bytes.size()) {
        int held = 0;
        if (ioctl(line.fd, FIONREAD, &held) == 0 && held > 0)
            line.unheard = static_cast<size_t>(held);
    }
    ssize_t written = write(line.fd, write_buffer, count);
    if (written < 0 && errno != EAGAIN && errno != EINTR) {
        line.error = errno;
        return;
    }
    tx_queue_written(&line.queue, written < 0 ? 0 : static_cast<size_t>(written), count, now_ns, host_clock_ns());
}

// One round over the lines, inside the lock: each that is due gets its
// write. The time of the next round, INT64_MAX when nothing waits.
int64_t write_round()
{
    for (TxLine& line : lines) {
        int64_t now = host_clock_ns();
        if (release_at_ns(line) <= now)
            write_due(line, now);
    }
    int64_t next = INT64_MAX;
    for (const TxLine& line : lines) {
        int64_t at = release_at_ns(line);
        if (at < next)
            next = at;
    }
    return next;
}

// What a wake tells the writer.
constexpr uint8_t WAKE_QUEUE_FILLS = 'q'; // a queue starts filling
constexpr uint8_t WAKE_NOW = 'n';         // anything else: look at once

void wake_writer(uint8_t why)
{
    ssize_t written = write(wake_pipe[1], &why, 1);
    (void)written; // a full pipe already wakes it
}

// Empties the wake pipe; true when every wake was for a queue that starts
// filling.
bool take_wakes()
{
    bool only_queue_fills = true;
    uint8_t wakes[64];
    ssize_t n;
    do {
        n = read(wake_pipe[0], wakes, sizeof wakes);
        for (ssize_t i = 0; i < n; ++i)
            only_queue_fills = only_queue_fills && wakes[i] == WAKE_QUEUE_FILLS;
    } while (n == static_cast<ssize_t>(sizeof wakes));
    return only_queue_fills;
}

void* writer_main(void*)
{
    HostWaitFd woken = {wake_pipe[0], HOST_WAIT_READABLE, 0};
    for (;;) {
        pthread_mutex_lock(&lock);
        if (writer_stop) {
            pthread_mutex_unlock(&lock);
            return nullptr;
        }
        int64_t next = program_writes ? INT64_MAX : write_round();
        pthread_mutex_unlock(&lock);
        int64_t delay = next == INT64_MAX ? IDLE_NS : next - host_clock_ns();
        if (delay <= 0)
            continue;
        if (host_wait_for_events(&woken, 1, delay) <= 0 || !take_wakes())
            continue;
        // A message is being queued. Its first write is a grace after its
        // first byte at the soonest, and by then the program is usually in
        // a wait that writes it: the writer looks again only then, rather
        // than contend for the lock with the queueing.
        if (host_wait_for_events(&woken, 1, TX_RELEASE_RULE.grace_ns) > 0)
            take_wakes();
    }
    return nullptr;
}

void close_wake_pipe()
{
    for (int& fd : wake_pipe) {
        if (fd >= 0)
            close(fd);
        fd = -1;
    }
}

int open_wake_pipe()
{
    if (pipe(wake_pipe) != 0) {
        int error = errno;
        wake_pipe[0] = wake_pipe[1] = -1;
        return error;
    }
    // The writer waits on it through select, which holds descriptors below
    // FD_SETSIZE alone.
    if (!host_wait_takes(wake_pipe[0])) {
        close_wake_pipe();
        return EMFILE;
    }
    for (int fd : wake_pipe) {
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
        fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    return 0;
}

int start_writer();

// Before a fork the writer ends, so that the child inherits no lock it
// holds; the parent's starts again after it. Bytes queued meanwhile wait
// for the new writer, which takes them by their times as before.
void stop_writer_before_fork()
{
    if (!writer_started)
        return;
    pthread_mutex_lock(&lock);
    writer_stop = true;
    pthread_mutex_unlock(&lock);
    wake_writer(WAKE_NOW);
    pthread_join(writer_thread, nullptr);
    writer_stop = false;
    writer_started = false;
    restart_after_fork = true;
}

void start_writer_after_fork()
{
    if (!restart_after_fork)
        return;
    restart_after_fork = false;
    start_writer();
}

// A child of fork has the program's thread alone: its first open starts a
// writer of its own, on a pipe of its own.
void forget_writer_in_child()
{
    close_wake_pipe();
    writer_started = false;
    restart_after_fork = false;
}

int start_writer()
{
    if (writer_started)
        return 0;
    static bool fork_handler_set;
    if (!fork_handler_set) {
        int error = pthread_atfork(stop_writer_before_fork, start_writer_after_fork, forget_writer_in_child);
        if (error != 0)
            return error;
        fork_handler_set = true;
    }
    // The parent's pipe lives on through a fork; a child's is new.
    int error = wake_pipe[0] >= 0 ? 0 : open_wake_pipe();
    if (error != 0)
        return error;
    // The signals that end the program are the program's thread's to take:
    // the writer blocks them all from its start.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_SETMASK, &all, &before);
    // A small stack: the writer's buffers are static and its calls few.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, WRITER_STACK_SIZE);
    error = pthread_create(&writer_thread, &attributes, writer_main, nullptr);
    pthread_attr_destroy(&attributes);
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    if (error != 0) {
        close_wake_pipe();
        return error;
    }
    writer_started = true;
    return 0;
}

} // namespace

int host_tx_open(int com, int fd)
{
    int error = start_writer();
    if (error != 0)
        return error;
    pthread_mutex_lock(&lock);
    TxLine& line = line_of(com);
    line.fd = fd;
    line.error = 0;
    line.unheard = 0;
    tx_queue_reset(&line.queue);
    pthread_mutex_unlock(&lock);
    return 0;
}

void host_tx_close(int com)
{
    pthread_mutex_lock(&lock);
    TxLine& line = line_of(com);
    line.fd = -1;
    line.queue.bytes.clear();
    program_writes = false;
    pthread_mutex_unlock(&lock);
}

bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns)
{
    bool wake = false;
    pthread_mutex_lock(&lock);
    bool queued = tx_queue_put(&line_of(com).queue, byte, start_ns, frame_ns, &wake);
    pthread_mutex_unlock(&lock);
    if (wake)
        wake_writer(WAKE_QUEUE_FILLS);
    return queued;
}

void host_tx_flush(int com)
{
    pthread_mutex_lock(&lock);
    line_of(com).queue.flushing = true;
    // A close may come from inside a wait (the program ended by a signal):
    // the writer takes over.
    program_writes = false;
    pthread_mutex_unlock(&lock);
    if (writer_started)
        wake_writer(WAKE_NOW);
}

// The program's wait that follows writes them: the writer, if it is
// asleep until the old time, finds the program writing when it wakes.
void host_tx_message_ends(int com)
{
    pthread_mutex_lock(&lock);
    line_of(com).queue.ended = true;
    pthread_mutex_unlock(&lock);
}

int host_tx_error(int com)
{
    pthread_mutex_lock(&lock);
    int error = line_of(com).error;
    pthread_mutex_unlock(&lock);
    return error;
}

bool host_tx_idle(int com)
{
    pthread_mutex_lock(&lock);
    bool idle = line_of(com).queue.bytes.empty();
    pthread_mutex_unlock(&lock);
    return idle;
}

int64_t host_tx_last_write_ns(int com)
{
    pthread_mutex_lock(&lock);
    int64_t last = line_of(com).queue.last_write_ns;
    pthread_mutex_unlock(&lock);
    return last;
}

bool host_tx_begin_device_call(int, bool)
{
    pthread_mutex_lock(&lock);
    return true;
}

void host_tx_end_device_call()
{
    pthread_mutex_unlock(&lock);
}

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

int64_t host_tx_program_writes_begin()
{
    pthread_mutex_lock(&lock);
    program_writes = writer_started;
    int64_t next = write_round();
    pthread_mutex_unlock(&lock);
    return next;
}

int64_t host_tx_program_write_due()
{
    pthread_mutex_lock(&lock);
    int64_t next = write_round();
    pthread_mutex_unlock(&lock);
    return next;
}

void host_tx_program_writes_end()
{
    pthread_mutex_lock(&lock);
    program_writes = false;
    bool queued = false;
    for (const TxLine& line : lines)
        queued = queued || release_at_ns(line) != INT64_MAX;
    pthread_mutex_unlock(&lock);
    // The writer may be asleep for as long as it sleeps when idle.
    if (writer_started && queued)
        wake_writer(WAKE_NOW);
}
