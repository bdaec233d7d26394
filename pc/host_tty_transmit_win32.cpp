#include "pc/host_tty_transmit_win32.h"

#include <cstdint>

#include "pc/host_timer_win32.h"
#include "pc/host_tx_release.h"
#include "pc/line_backend.h"
#include "pc/ring_buffer.h"

namespace {

// The line's pace keeps a working device far below this: one that leaves
// a whole queue unsent is taken for dead.
constexpr size_t QUEUE_SIZE = 4096;
// After a write that the device did not take whole (its write time-out
// ended it), the rest waits this long before it is tried again.
constexpr int64_t RETRY_NS = 1'000'000;

struct TimedByte {
    int64_t start_ns;
    uint8_t byte;
};

struct TxLine {
    HANDLE device = INVALID_HANDLE_VALUE; // INVALID_HANDLE_VALUE: not open
    uint32_t generation; // changes at every open and close
    bool writing;        // the writer is inside a WriteFile on this device
    bool flushing;       // every byte goes as soon as it is due
    DWORD error;
    int64_t frame_ns;
    int64_t newest_start_ns;
    int64_t wire_end_ns;
    int64_t last_write_ns;
    int64_t retry_at_ns;
    RingBuffer<TimedByte, QUEUE_SIZE> queue;
};

// The lines are shared by the program's thread and the writer, and only
// touched inside the lock.
SRWLOCK lock = SRWLOCK_INIT;
CONDITION_VARIABLE write_ended = CONDITION_VARIABLE_INIT;
TxLine lines[COM_PORTS];

// Set up once, by the first open, before the writer runs; never torn
// down: the writer waits on its event between loads and ends with the
// process.
bool writer_started;
HANDLE writer_wake;  // auto-reset: the queues changed in a way the writer must see
HANDLE writer_timer; // nullptr where no timer could be made
uint8_t write_buffer[QUEUE_SIZE]; // the writer's alone
uint8_t unheard_buffer[256];      // the writer's alone

TxLine& line_of(int com)
{
    return lines[com - 1];
}

bool writable(const TxLine& line)
{
    return line.device != INVALID_HANDLE_VALUE && line.error == 0 && !line.queue.empty();
}

// When the writer next writes the line's due bytes; INT64_MAX: nothing to.
int64_t release_at_ns(const TxLine& line)
{
    if (!writable(line))
        return INT64_MAX;
    int64_t oldest = line.queue.front().start_ns;
    int64_t at = line.flushing
                     ? oldest
                     : tx_release_at_ns(TX_RELEASE_RULE, {oldest, line.newest_start_ns, line.frame_ns, line.wire_end_ns});
    return at > line.retry_at_ns ? at : line.retry_at_ns;
}

// Writes the bytes of line that are due by now_ns, in one WriteFile made
// outside the lock (entered on entry and on return).
void write_due(TxLine& line, int64_t now_ns)
{
    size_t count = 0;
    for (size_t i = 0; i < line.queue.size(); ++i) {
        const TimedByte& queued = line.queue.items[(line.queue.head + i) % QUEUE_SIZE];
        if (queued.start_ns > now_ns)
            break;
        write_buffer[count++] = queued.byte;
    }
    if (count == 0)
        return;
    HANDLE device = line.device;
    uint32_t generation = line.generation;
    bool takes_all = count == line.queue.size();
    line.writing = true;
    ReleaseSRWLockExclusive(&lock);
    // What came before the queue's last byte is written answers none of the
    // program's bytes; the program may be elsewhere, so it is dropped here.
    // The device's read time-outs make ReadFile return at once.
    if (takes_all) {
        DWORD got = 0;
        while (ReadFile(device, unheard_buffer, sizeof unheard_buffer, &got, nullptr) && got == sizeof unheard_buffer) {
        }
    }
    int64_t began = host_clock_ns();
    DWORD written = 0;
    bool ok = WriteFile(device, write_buffer, static_cast<DWORD>(count), &written, nullptr) != 0;
    DWORD error = ok ? 0 : GetLastError();
    int64_t ended = host_clock_ns();
    AcquireSRWLockExclusive(&lock);
    line.writing = false;
    WakeAllConditionVariable(&write_ended);
    if (line.generation != generation)
        return; // closed, or failed and dropped, meanwhile
    if (!ok) {
        line.error = error != 0 ? error : ERROR_WRITE_FAULT;
        return;
    }
    for (DWORD i = 0; i < written; ++i)
        line.queue.pop();
    if (written > 0) {
        line.wire_end_ns = tx_wire_end_after_write(line.wire_end_ns, began, written, line.frame_ns);
        line.last_write_ns = ended;
    }
    if (written < count)
        line.retry_at_ns = ended + RETRY_NS;
}

// One round over the lines: each that is due gets its write. The time of
// the next round, INT64_MAX when nothing waits.
int64_t write_round()
{
    AcquireSRWLockExclusive(&lock);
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
    ReleaseSRWLockExclusive(&lock);
    return next;
}

DWORD WINAPI writer_main(void*)
{
    for (;;) {
        int64_t next = write_round();
        if (next == INT64_MAX) {
            WaitForSingleObject(writer_wake, INFINITE);
            continue;
        }
        int64_t delay = next - host_clock_ns();
        if (delay <= 0)
            continue;
        if (writer_timer != nullptr && host_timer_set(writer_timer, delay)) {
            HANDLE wakes[2] = {writer_wake, writer_timer};
            WaitForMultipleObjects(2, wakes, FALSE, INFINITE);
        } else {
            WaitForSingleObject(writer_wake, static_cast<DWORD>((delay + 999'999) / 1'000'000));
        }
    }
}

DWORD start_writer()
{
    if (writer_started)
        return 0;
    writer_wake = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (writer_wake == nullptr)
        return GetLastError();
    writer_timer = host_timer_create();
    HANDLE thread = CreateThread(nullptr, 0, writer_main, nullptr, 0, nullptr);
    if (thread == nullptr) {
        DWORD error = GetLastError();
        CloseHandle(writer_wake);
        writer_wake = nullptr;
        return error;
    }
    // Its wakes keep the line fed; they must not wait behind the program.
    SetThreadPriority(thread, THREAD_PRIORITY_HIGHEST);
    CloseHandle(thread);
    writer_started = true;
    return 0;
}

void wait_for_write_to_end(const TxLine& line)
{
    while (line.writing)
        SleepConditionVariableSRW(&write_ended, &lock, INFINITE, 0);
}

} // namespace

DWORD host_tx_open(int com, HANDLE device)
{
    DWORD error = start_writer();
    if (error != 0)
        return error;
    AcquireSRWLockExclusive(&lock);
    TxLine& line = line_of(com);
    line.device = device;
    ++line.generation;
    line.flushing = false;
    line.error = 0;
    line.frame_ns = 0;
    line.newest_start_ns = 0;
    line.wire_end_ns = 0;
    line.last_write_ns = 0;
    line.retry_at_ns = 0;
    line.queue.clear();
    ReleaseSRWLockExclusive(&lock);
    return 0;
}

void host_tx_close(int com)
{
    AcquireSRWLockExclusive(&lock);
    TxLine& line = line_of(com);
    wait_for_write_to_end(line);
    line.device = INVALID_HANDLE_VALUE;
    ++line.generation;
    line.queue.clear();
    ReleaseSRWLockExclusive(&lock);
}

bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns)
{
    AcquireSRWLockExclusive(&lock);
    TxLine& line = line_of(com);
    bool was_empty = line.queue.empty();
    bool new_frame = frame_ns != line.frame_ns;
    bool queued = line.queue.push(TimedByte{start_ns, byte});
    if (queued) {
        line.frame_ns = frame_ns;
        line.newest_start_ns = start_ns;
    }
    ReleaseSRWLockExclusive(&lock);
    // Later bytes only ever make the next write later: the writer needs to
    // hear only of a queue that starts filling.
    if (queued && (was_empty || new_frame))
        SetEvent(writer_wake);
    return queued;
}

void host_tx_flush(int com)
{
    AcquireSRWLockExclusive(&lock);
    line_of(com).flushing = true;
    ReleaseSRWLockExclusive(&lock);
    SetEvent(writer_wake);
}

int host_tx_error(int com)
{
    AcquireSRWLockExclusive(&lock);
    DWORD error = line_of(com).error;
    ReleaseSRWLockExclusive(&lock);
    return static_cast<int>(error);
}

bool host_tx_idle(int com)
{
    AcquireSRWLockExclusive(&lock);
    const TxLine& line = line_of(com);
    bool idle = line.queue.empty() && !line.writing;
    ReleaseSRWLockExclusive(&lock);
    return idle;
}

int64_t host_tx_wire_end_ns(int com)
{
    AcquireSRWLockExclusive(&lock);
    int64_t end = line_of(com).wire_end_ns;
    ReleaseSRWLockExclusive(&lock);
    return end;
}

int64_t host_tx_last_write_ns(int com)
{
    AcquireSRWLockExclusive(&lock);
    int64_t last = line_of(com).last_write_ns;
    ReleaseSRWLockExclusive(&lock);
    return last;
}

bool host_tx_begin_device_call(int com, bool wait)
{
    AcquireSRWLockExclusive(&lock);
    const TxLine& line = line_of(com);
    if (line.writing && !wait) {
        ReleaseSRWLockExclusive(&lock);
        return false;
    }
    wait_for_write_to_end(line);
    return true;
}

void host_tx_end_device_call()
{
    ReleaseSRWLockExclusive(&lock);
}

bool host_tx_queued_in_call(int com)
{
    return !line_of(com).queue.empty();
}
