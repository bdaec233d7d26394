#include "hostline/host_tty_transmit_win32.h"

#include <cstdint>

#include "hostline/host_timer_win32.h"
#include "hostline/host_tx_queue.h"
#include "hostline/host_tx_release.h"
#include "hostline/line_backend.h"

// The writer waits on a waitable timer, which may wake a millisecond or two
// late (more under Wine).
const TxReleaseRule TX_RELEASE_RULE = TX_RELEASE_RULE_LATE_WAKES;

namespace {

struct TxLine {
    HANDLE device = INVALID_HANDLE_VALUE; // INVALID_HANDLE_VALUE: not open
    uint32_t generation; // changes at every open and close
    bool writing;        // the writer is inside a WriteFile on this device
    DWORD error;
    // Bytes the device held when the queue's last byte was written: the
    // first ones the program reads next came before it.
    size_t unheard;
    TxQueue queue;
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
uint8_t write_buffer[TX_QUEUE_SIZE]; // the writer's alone

TxLine& line_of(int com)
{
    return lines[com - 1];
}

// When the writer next writes the line's due bytes; INT64_MAX: nothing to.
int64_t release_at_ns(const TxLine& line)
{
    if (line.device == INVALID_HANDLE_VALUE || line.error != 0)
        return INT64_MAX;
    return tx_queue_release_at_ns(line.queue);
}

// Writes the bytes of line that are due by now_ns, in one WriteFile made
// outside the lock (entered on entry and on return).
void write_due(TxLine& line, int64_t now_ns)
{
    size_t count = tx_queue_due(line.queue, now_ns, write_buffer);
    if (count == 0)
        return;
    HANDLE device = line.device;
    uint32_t generation = line.generation;
    // What came before the queue's last byte is written answers none of the
    // program's bytes. The program may be elsewhere: it is counted here,
    // and the program's next read marks it (host_tx_unheard_in_call), so
    // that the machine still looks at it before dropping it.
    if (count == line.queue.bytes.size()) {
        DWORD errors = 0;
        COMSTAT status{};
        if (ClearCommError(device, &errors, &status) && status.cbInQue > 0)
            line.unheard = status.cbInQue;
    }
    line.writing = true;
    ReleaseSRWLockExclusive(&lock);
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
    tx_queue_written(&line.queue, written, count, began, ended);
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
    line.error = 0;
    line.unheard = 0;
    tx_queue_reset(&line.queue);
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
    line.queue.bytes.clear();
    ReleaseSRWLockExclusive(&lock);
}

bool host_tx_put(int com, uint8_t byte, int64_t start_ns, int64_t frame_ns)
{
    bool wake = false;
    AcquireSRWLockExclusive(&lock);
    bool queued = tx_queue_put(&line_of(com).queue, byte, start_ns, frame_ns, &wake);
    ReleaseSRWLockExclusive(&lock);
    if (wake)
        SetEvent(writer_wake);
    return queued;
}

void host_tx_flush(int com)
{
    AcquireSRWLockExclusive(&lock);
    line_of(com).queue.flushing = true;
    ReleaseSRWLockExclusive(&lock);
    SetEvent(writer_wake);
}

void host_tx_message_ends(int com)
{
    AcquireSRWLockExclusive(&lock);
    line_of(com).queue.ended = true;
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
    bool idle = line.queue.bytes.empty() && !line.writing;
    ReleaseSRWLockExclusive(&lock);
    return idle;
}

int64_t host_tx_wire_end_ns(int com)
{
    AcquireSRWLockExclusive(&lock);
    int64_t end = line_of(com).queue.wire_end_ns;
    ReleaseSRWLockExclusive(&lock);
    return end;
}

int64_t host_tx_last_write_ns(int com)
{
    AcquireSRWLockExclusive(&lock);
    int64_t last = line_of(com).queue.last_write_ns;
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
    return !line_of(com).queue.bytes.empty();
}

size_t host_tx_unheard_in_call(int com, size_t count)
{
    TxLine& line = line_of(com);
    size_t unheard = count < line.unheard ? count : line.unheard;
    line.unheard -= unheard;
    return unheard;
}
