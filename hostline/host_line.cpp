#include "hostline/host_line.h"

#include <cstdio>

#include "hostline/host_tty_transmit.h"

namespace {

// The longest a close waits for bytes the device has not sent yet; a device
// that does not take them (nobody reading a pseudo-terminal) must not hold
// the program's end.
constexpr int64_t DRAIN_LIMIT_NS = 500'000'000;
// How often a close looks whether the bytes have gone.
constexpr int64_t STEP_NS = 1'000'000;
// The device's queue only tells what the host still holds. The far end of
// a pseudo-terminal reads in its own time, and a USB adapter keeps bytes in
// its own buffer: the line keeps its settings this long after the last
// write, so that the last bytes are not taken at the restored speed.
constexpr int64_t SETTLE_NS = 100'000'000;

int64_t remaining(int64_t deadline)
{
    return deadline - host_clock_ns();
}

} // namespace

bool host_line_active(int com)
{
    const HostLineCommon& line = host_line(com);
    return host_line_open(com) && line.committed && !line.gone;
}

void host_fail_because(int com, const char* reason)
{
    HostLineCommon& line = host_line(com);
    if (line.gone)
        return;
    line.gone = true;
    // Asked before the queue goes: a message handed over whole and then a
    // hang-up is not one that could not be sent.
    bool unsent = !host_tx_idle(com) || host_device_still_sending(com);
    host_tx_close(com);
    line.rx.clear();
    report_device_failure(com, host_line_device(com), reason);
    if (unsent)
        report_device_failure_unsent(com);
}

void host_fail_settings(int com, const char* what, const char* why)
{
    char reason[640];
    snprintf(reason, sizeof reason, "cannot set the line's %s: %s", what, why);
    host_fail_because(com, reason);
}

void host_refuse(int com, const char* reason)
{
    report_device_failure(com, host_line_device(com), reason);
}

bool host_writes_failed(int com)
{
    int error = host_tx_error(com);
    if (error == 0)
        return false;
    host_fail_error(com, error);
    return true;
}

void host_line_receive(int com, const uint8_t* bytes, size_t count, bool before_sent, size_t unheard)
{
    HostLineCommon& line = host_line(com);
    for (size_t i = 0; i < count; ++i) {
        uint16_t mark = before_sent || i < unheard ? HOST_BEFORE_SENT : 0;
        line.rx.push(static_cast<uint16_t>(bytes[i] | mark));
    }
}

size_t host_line_room(int com)
{
    return HOST_RX_QUEUE_SIZE - host_line(com).rx.size();
}

bool host_drain(int com)
{
    if (!host_line_active(com))
        return false;
    int64_t deadline = host_clock_ns() + DRAIN_LIMIT_NS;
    // By the close every byte's time has come.
    host_tx_flush(com);
    while (host_line_active(com) && !host_writes_failed(com) && !host_tx_idle(com) && remaining(deadline) > 0)
        host_sleep_ns(STEP_NS);
    // Waiting for the host to say the device has sent all could last for
    // ever on a device that does not send; its output queue is watched
    // instead, within the same limit.
    bool waited = false;
    while (host_line_active(com) && host_device_still_sending(com) && remaining(deadline) > 0) {
        waited = true;
        host_sleep_ns(STEP_NS);
    }
    int64_t last_write = host_tx_last_write_ns(com);
    if (last_write > 0) {
        int64_t settled = last_write + SETTLE_NS;
        while (host_line_active(com) && host_clock_ns() < settled)
            host_sleep_ns(settled - host_clock_ns());
    }
    return waited || !host_tx_idle(com);
}

void host_send(int com, uint8_t byte, int64_t start_ns, int64_t end_ns)
{
    if (!host_line_active(com) || host_writes_failed(com))
        return;
    // Even a byte due at once waits for the writer's next write: written
    // alone it would leave the line idle until the rest of its message
    // follows.
    if (!host_tx_put(com, byte, start_ns, end_ns - start_ns))
        host_fail_because(com, "the device takes no more bytes");
}

void host_message_ends(int com)
{
    if (host_line_active(com))
        host_tx_message_ends(com);
}

int host_take_byte(int com, int64_t, bool* before_sent)
{
    HostLineCommon& line = host_line(com);
    if (line.rx.empty())
        return -1;
    uint16_t item = line.rx.pop();
    *before_sent = (item & HOST_BEFORE_SENT) != 0;
    return item & 0xFF;
}

const LineBackend host_line_backend = {
    .now_ns = host_clock_ns,
    .probe = host_probe,
    .commit = host_commit,
    .release = host_release,
    .drain = host_drain,
    .close = host_close,
    .line_settings = host_line_settings,
    .modem_lines = host_modem_lines,
    .send = host_send,
    .message_ends = host_message_ends,
    .sent = host_sent,
    .take_byte = host_take_byte,
    .take_in_held = host_take_in_held,
    .poll = host_poll,
    .sleep_until = host_sleep_until,
    .reset = host_reset,
    .write_error = host_write_error,
    .wall_clock_ms = host_wall_clock_ms,
    .holds_host_devices = true,
    .describe_device = host_describe_device,
    .holders_unseen = host_holders_unseen,
    .port_choice_advice = host_port_choice_advice,
};

const LineBackend* host_backend()
{
    return &host_line_backend;
}
