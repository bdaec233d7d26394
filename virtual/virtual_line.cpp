// The virtual backend: a clock that moves only when the machine waits, and
// in-process peers in place of host devices. Everything is in fixed tables.
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "hostline/line_backend.h"
#include "hostline/ring_buffer.h"
#include "pc/uart8250.h"
#include "virtual/virtual_line.h"
#include "virtual/virtual_machine.h"

namespace {

constexpr const char* VIRTUAL_DEVICE = "virtual";
constexpr size_t PEER_QUEUE_SIZE = 16384;
constexpr int CALL_SLOTS = 16;

struct PeerByte {
    int64_t arrive_ns; // its last bit is in
    uint8_t byte;
};

struct VirtualLine {
    VirtualPeer* peer;
    const char* refusal;
    bool vanished; // the device is gone: probes fail
    bool held;
    bool committed;
    bool gone;     // failed while held: reported, then silent
    uint32_t baud;
    uint8_t line_control;
    int64_t line_free_ns; // when the last queued byte is in
    int64_t host_sent_ns; // when the host's last byte has left the wire
    RingBuffer<PeerByte, PEER_QUEUE_SIZE> queue; // in order of arrival
};

struct PendingCall {
    bool used;
    int64_t at_ns;
    void (*fn)(void*);
    void* arg;
};

VirtualLine lines[COM_PORTS];
PendingCall calls[CALL_SLOTS];
int64_t clock_ns;

VirtualLine* line_of(int com)
{
    return com >= 1 && com <= COM_PORTS ? &lines[com - 1] : nullptr;
}

int64_t to_us_after(int64_t ns)
{
    return (ns + 999) / 1000;
}

void reset_line(VirtualLine& line)
{
    line.held = false;
    line.committed = false;
    line.gone = false;
    line.baud = 115200;
    line.line_control = 0x03;
    line.line_free_ns = 0;
    line.host_sent_ns = 0;
    line.queue.clear();
}

bool listening(const VirtualLine& line)
{
    return line.committed && !line.gone && line.peer;
}

int64_t virtual_now_ns()
{
    return clock_ns;
}

bool virtual_probe(int com)
{
    VirtualLine& line = *line_of(com);
    const char* reason = line.refusal;
    if (!reason && (!line.peer || line.vanished))
        reason = "No such file or directory";
    if (reason) {
        report_device_failure(com, VIRTUAL_DEVICE, reason);
        return false;
    }
    reset_line(line);
    line.held = true;
    return true;
}

void virtual_commit(int com)
{
    VirtualLine& line = *line_of(com);
    line.committed = true;
    if (listening(line))
        line.peer->on_open(clock_ns / 1000);
}

void virtual_release(int com)
{
    reset_line(*line_of(com));
}

bool virtual_drain(int)
{
    return false;
}

void virtual_close(int com, bool at_shutdown)
{
    VirtualLine& line = *line_of(com);
    // At process end the tests' peers may no longer exist.
    if (listening(line) && !at_shutdown)
        line.peer->on_close(clock_ns / 1000);
    reset_line(line);
}

void virtual_line_settings(int com, uint32_t baud, uint8_t line_control)
{
    VirtualLine& line = *line_of(com);
    line.baud = baud;
    line.line_control = line_control;
    if (listening(line))
        line.peer->on_line_settings(baud, line_control, clock_ns / 1000);
}

void virtual_modem_lines(int com, bool dtr, bool rts)
{
    VirtualLine& line = *line_of(com);
    if (listening(line))
        line.peer->on_modem_lines(dtr, rts, clock_ns / 1000);
}

// The peer hears each byte at once, stamped with the time its last bit
// leaves the wire (ahead of the clock while the program runs ahead).
void virtual_send(int com, uint8_t byte, int64_t, int64_t end_ns)
{
    VirtualLine& line = *line_of(com);
    if (!listening(line))
        return;
    line.host_sent_ns = end_ns;
    line.peer->on_byte_from_host(byte, to_us_after(end_ns));
}

// A virtual byte reaches its peer at its time whatever follows it.
void virtual_message_ends(int) {}

// Nothing waits in a virtual device: a byte is on the wire by its time.
bool virtual_sent(int)
{
    return true;
}

int virtual_take_byte(int com, int64_t now_ns, bool* before_sent)
{
    VirtualLine& line = *line_of(com);
    if (line.queue.empty() || line.queue.front().arrive_ns > now_ns)
        return -1;
    PeerByte taken = line.queue.pop();
    *before_sent = taken.arrive_ns <= line.host_sent_ns;
    return taken.byte;
}

// The queue is the device: what has arrived by now is taken from it.
bool virtual_take_in_held(int)
{
    return false;
}

// Runs the calls that are due, earliest first; each may schedule more.
void run_due_calls()
{
    for (;;) {
        int due = -1;
        for (int i = 0; i < CALL_SLOTS; ++i)
            if (calls[i].used && calls[i].at_ns <= clock_ns && (due < 0 || calls[i].at_ns < calls[due].at_ns))
                due = i;
        if (due < 0)
            return;
        PendingCall call = calls[due];
        calls[due].used = false;
        call.fn(call.arg);
    }
}

void virtual_poll()
{
    run_due_calls();
}

// Moves the clock to the next thing that happens: a call, a peer byte
// coming in, or the deadline.
void virtual_sleep_until(int64_t deadline_ns)
{
    int64_t next = deadline_ns;
    for (const PendingCall& call : calls) {
        if (!call.used)
            continue;
        if (call.at_ns <= clock_ns)
            return;
        if (call.at_ns < next)
            next = call.at_ns;
    }
    for (const VirtualLine& line : lines) {
        if (!listening(line) || line.queue.empty())
            continue;
        int64_t arrive = line.queue.front().arrive_ns;
        if (arrive > clock_ns && arrive < next)
            next = arrive;
    }
    if (next > clock_ns)
        clock_ns = next;
}

void virtual_reset()
{
    for (VirtualLine& line : lines) {
        line.peer = nullptr;
        line.refusal = nullptr;
        line.vanished = false;
        reset_line(line);
    }
    for (PendingCall& call : calls)
        call = PendingCall{};
    clock_ns = 0;
}

// The tests read what a program printed on its standard error.
void virtual_write_error(const char* text, size_t size)
{
    ssize_t written = write(STDERR_FILENO, text, size);
    (void)written;
}

// The test mode's wall clock is set by vm_start.
int64_t virtual_wall_clock_ms()
{
    return 0;
}

void virtual_describe_device(int, char* text, size_t size)
{
    snprintf(text, size, "virtual");
}

} // namespace

const LineBackend virtual_line_backend = {
    .now_ns = virtual_now_ns,
    .probe = virtual_probe,
    .commit = virtual_commit,
    .release = virtual_release,
    .drain = virtual_drain,
    .close = virtual_close,
    .line_settings = virtual_line_settings,
    .modem_lines = virtual_modem_lines,
    .send = virtual_send,
    .message_ends = virtual_message_ends,
    .sent = virtual_sent,
    .take_byte = virtual_take_byte,
    .take_in_held = virtual_take_in_held,
    .poll = virtual_poll,
    .sleep_until = virtual_sleep_until,
    .reset = virtual_reset,
    .write_error = virtual_write_error,
    .wall_clock_ms = virtual_wall_clock_ms,
    .holds_host_devices = false,
    .describe_device = virtual_describe_device,
    .holders_unseen = nullptr, // a virtual line has no other programs
    .port_choice_advice = nullptr,
};

void vm_attach_peer(int com, VirtualPeer* peer)
{
    if (VirtualLine* line = line_of(com)) {
        line->peer = peer;
        line->vanished = false;
    }
}

void vm_set_open_refusal(int com, const char* reason)
{
    if (VirtualLine* line = line_of(com))
        line->refusal = reason;
}

void vm_peer_send(int com, const uint8_t* bytes, size_t count, int64_t at_us)
{
    VirtualLine* line = line_of(com);
    // Nobody listens on a closed port: what is sent then is lost.
    if (!line || !listening(*line))
        return;
    int64_t frame = frame_ns_at(line->baud, line->line_control);
    int64_t start = at_us * 1000;
    for (size_t i = 0; i < count; ++i) {
        if (start < line->line_free_ns)
            start = line->line_free_ns;
        // A full queue drops the rest: they never come in, nor hold the line.
        if (!line->queue.push(PeerByte{start + frame, bytes[i]}))
            return;
        line->line_free_ns = start + frame;
    }
}

void vm_peer_vanish(int com)
{
    VirtualLine* line = line_of(com);
    if (!line)
        return;
    line->vanished = true;
    if (line->held && !line->gone) {
        line->gone = true;
        line->queue.clear();
        report_device_failure(com, VIRTUAL_DEVICE, "Input/output error");
    }
}

int64_t vm_now_us()
{
    return clock_ns / 1000;
}

void vm_call_at(int64_t at_us, void (*fn)(void*), void* arg)
{
    for (PendingCall& call : calls) {
        if (!call.used) {
            call = PendingCall{true, at_us * 1000, fn, arg};
            return;
        }
    }
    // A test that schedules more than the table holds is itself wrong.
    fputs("vm_call_at: no free slot\n", stderr);
    abort();
}
